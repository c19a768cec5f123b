#!/usr/bin/env bash
# A newcomer's first run, timed: starts `bash scripts/run.sh` (or `run.sh fleet`) without a
# display, as a newcomer would, and prints the seconds until the station answers GetWeight
# (the office page answers), with the number of Debian packages installed by then. For a
# bare machine: ../shared/tools/fresh-machine 'bash scripts/time-first-run.sh [fleet]'.
# Last line: "first run: N s to the first answer, N packages installed".
set -u
cd "$(dirname "$0")/.." || exit 2
mode=${1:-}
if [ "$mode" = fleet ]; then
  port=${KELVARIN_FLEET_PORT:-17080} path=/fleet
else
  port=${KELVARIN_NET_PORT:-17000} path='/?GetWeight'
fi
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
log=$(mktemp /tmp/kv-first-run-XXXX.log)
start=$(date +%s)
# run.sh and its children in a session of their own, ended together at the end.
setsid bash scripts/run.sh $mode >"$log" 2>&1 </dev/null &
run=$!
answers() { # a 200 answer from the station or the office program
  timeout 3 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port &&
    printf 'GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' '$path' >&3 &&
    head -n 1 <&3" 2>/dev/null | grep -q ' 200 '
}
# Each of run.sh's own lines, with the seconds since the start.
tail -n +1 -f "$log" --pid=$run 2>/dev/null | while IFS= read -r line; do
  [[ "$line" == run:* || "$line" == Installing* ]] && echo "$(($(date +%s) - start)) s  $line"
done &
shown=$!
rc=0
until answers; do
  if ! kill -0 "$run" 2>/dev/null; then
    tail -n 20 "$log"
    rc=1
    break
  fi
  if [ $(($(date +%s) - start)) -gt 1800 ]; then
    echo "no answer after 30 min"
    rc=1
    break
  fi
  sleep 1
done
seconds=$(($(date +%s) - start))
kill -TERM -- "-$run" 2>/dev/null
wait "$run" 2>/dev/null
kill "$shown" 2>/dev/null
echo "first run: $seconds s to the first answer, $(dpkg -l | grep -c '^ii') packages installed"
exit $rc
