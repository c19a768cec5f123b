# Ninja's "[n/N] ..." lines become one line at each quarter of the build, for run.sh and
# run-fleet.sh; warnings and errors pass as they are. Use: awk -f scripts/build-progress.awk
/^\[[0-9]+\/[0-9]+\]/ {
    split(substr($0, 2, index($0, "]") - 2), step, "/")
    quarter = int(4 * step[1] / step[2])
    if (quarter > shown && quarter < 4) {
        printf "run: %d%% built (%d of %d steps)\n", 25 * quarter, step[1], step[2]
        fflush()
        shown = quarter
    }
    next
}
{ print; fflush() }
