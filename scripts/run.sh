#!/usr/bin/env bash
# Installs what is needed, builds the station and runs it against the line simulator,
# which plays the weighing indicator and the light controller on a pseudo-terminal.
#   KELVARIN_NET_PORT        HTTP port (17000)
#   KELVARIN_RUN_BUILD_DIR   the build folder (build-run; scripts/build-run.sh)
# `bash scripts/run.sh fleet` runs the office view instead: a local broker, three stations on
# three simulators and kelvarin-fleet (scripts/run-fleet.sh).
# `bash scripts/run.sh cycle` runs the platform by itself: the simulator's Modbus indicator,
# relay board and beams, the automatic light sequence, and a truck every 20 s.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "run: $*"; }
fleet=0
[ "${1:-}" = fleet ] && fleet=1
cycle=0
[ "${1:-}" = cycle ] && cycle=1
say "checking the Debian packages that building and running need"
if [ "$fleet" -eq 1 ]; then
  bash scripts/install-deps.sh fleet
  exec bash scripts/run-fleet.sh
fi
bash scripts/install-deps.sh
# shellcheck source=scripts/build-run.sh
source scripts/build-run.sh
net_port=${KELVARIN_NET_PORT:-17000}
# The window is built only when it is shown.
headless=1
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then headless=0; fi
targets=(kelvarin kelvarin-linesim)
[ "$headless" -eq 1 ] || targets+=(kelvarin-window)
build_to_run "${targets[@]}"
say "starting the line simulator and the station"

app_dir="$build/src"
line="$PWD/$build/line"

# The simulator stays in the background for as long as the station runs.
if [ "$cycle" -eq 1 ]; then
  modbus_port=$((net_port + 502))
  # A truck every 20 s; the simulator waits for the exit green before it drives off.
  (while sleep 20; do echo truck; done) |
    "$build/tools/linesim/kelvarin-linesim" --weight 0 --modbus-tcp "$modbus_port" --link "$line" &
else
  "$build/tools/linesim/kelvarin-linesim" --ramp --no-stdin --link "$line" &
fi
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$line" ] && break; sleep 0.1; done

# The station's settings: the simulator's line, opened at start, the HTTP server on, and the
# journal of record in the build folder rather than in the checkout.
cat >"$app_dir/config.ini" <<INI
[Connection]
Port=$line
AutoOpen=1
[System]
PromptClose=0
Tray=0
[Network]
NetPort=$net_port
AutoStart=1
[Journal]
Dir=$PWD/$build/journal
INI
if [ "$cycle" -eq 1 ]; then
  cat >>"$app_dir/config.ini" <<INI
[Weight]
PollAtStart=1
[Safety]
OccupiedAbove=50
EntryLights=1000
[Sequence]
Mode=auto
EmptyBelow=5
AutoRegister=1
[Indicator]
Protocol=modbus
Address=127.0.0.1:$modbus_port
ValueType=int32
Decimals=2
PollMs=100
[Lights]
Driver=modbus-coils
Address=127.0.0.1:$modbus_port
[Inputs]
Driver=modbus
Address=127.0.0.1:$modbus_port
INI
  echo "The lights follow the platform: GET /api/sequence, /api/status (inputs), /api/events."
fi

cat <<TEXT
The station answers on port $net_port, for example:
  curl 'http://127.0.0.1:$net_port/?GetWeight'
  curl 'http://127.0.0.1:$net_port/?GetTrafficState'
  curl 'http://127.0.0.1:$net_port/?SetTrafficState=0101'
Stop with Ctrl-C.
TEXT
if [ "$headless" -eq 1 ]; then
  echo "No display: the station runs headless (its log on this terminal) and polls the weight."
  "$app_dir/kelvarin" --headless
else
  echo 'Tick "Опрашивать вес постоянно" in the window to poll the weight (the simulator ramps it).'
  "$app_dir/kelvarin"
fi
