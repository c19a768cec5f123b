#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers) in
# build-fuzz and runs each for the given number of seconds, starting from its committed
# corpus under fuzz/corpus/<target>/. New inputs the fuzzer finds go to build-fuzz/corpus/,
# crashes to build-fuzz/findings/<target>/.
#   bash scripts/fuzz.sh [seconds-per-target]   (default 20)
#   KELVARIN_FUZZ_TARGETS="receive httpkeys"   only these targets
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh sanitizers
seconds=${1:-20}
build=${KELVARIN_FUZZ_BUILD_DIR:-build-fuzz}
targets=${KELVARIN_FUZZ_TARGETS:-inifile receive httpkeys httprequest jsonbody lasteventid}
export CCACHE_BASEDIR=$PWD

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKELVARIN_FUZZ=ON -DKELVARIN_TESTS=OFF >/dev/null
fuzz_targets=()
for t in $targets; do fuzz_targets+=("fuzz_$t"); done
cmake --build "$build" --parallel "$(nproc)" --target "${fuzz_targets[@]}"

# The settings target writes a file per input: on a memory file system it runs ten times as
# many inputs.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# A leak, a sanitizer report or a broken invariant stops the run at the first finding.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
for t in $targets; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== fuzz $t for ${seconds}s"
  # The first folder gets the new inputs; the committed seeds are only read.
  if ! "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" \
      -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$build/fuzz-$t.log" 2>&1; then
    echo "fuzz $t: FINDING, see $build/fuzz-$t.log and $findings/"
    tail -n 40 "$build/fuzz-$t.log"
    failed=$((failed + 1))
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$build/fuzz-$t.log" | tail -n 2 || true
  fi
done
total=$(wc -w <<<"$targets")
echo "fuzz: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
