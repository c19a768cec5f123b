#!/usr/bin/env bash
# The office view on this machine: a local Mosquitto, three headless stations on three line
# simulators, each publishing to the broker and taking light commands from it, and the
# office program, whose page's address it prints. Ctrl-C ends them all: each station sets
# its lights all red on its way out (its simulator prints it), then the office program, the
# simulators and the broker end. Run through `bash scripts/run.sh fleet`.
#   KELVARIN_RUN_BUILD_DIR   the build folder (build-run; scripts/build-run.sh)
#   KELVARIN_MQTT_PORT       the broker's port (18830)
#   KELVARIN_FLEET_PORT      the office program's HTTP port (17080)
#   KELVARIN_NET_PORT        the first station's HTTP port (17001; the others follow)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/build-run.sh
source scripts/build-run.sh
mqtt_port=${KELVARIN_MQTT_PORT:-18830}
fleet_port=${KELVARIN_FLEET_PORT:-17080}
net_port=${KELVARIN_NET_PORT:-17001}
build_to_run kelvarin kelvarin-linesim kelvarin-fleet
echo "run: starting the broker, three simulators, the office program and three stations"

root=$PWD
demo="$root/$build/fleet-demo"
mkdir -p "$demo"
stations=()
others=()
# Each child runs in a session of its own, so that Ctrl-C reaches this script alone and the
# order of ending is this script's: stations first, so that their all-red reaches the
# simulators. Their output goes to this terminal with a tag in front of each line.
tagged() { trap '' INT TERM; exec sed -u "s/^/$1 /"; }
start() { # start TAG DIR COMMAND...: the child's pid in $started
  local tag=$1 dir=$2
  shift 2
  setsid env -C "$dir" "$@" > >(tagged "$tag") 2>&1 &
  started=$!
}
stop_all() {
  trap - INT TERM EXIT
  echo "Ending: the stations first (all red), then the office program, the simulators and the broker."
  for pid in "${stations[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${stations[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ((i = ${#others[@]} - 1; i >= 0; i--)); do kill -TERM "${others[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all INT TERM EXIT

cat >"$demo/mosquitto.conf" <<CONF
listener $mqtt_port 127.0.0.1
allow_anonymous true
persistence false
CONF
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
start "[broker]" "$demo" mosquitto -c "$demo/mosquitto.conf"
others+=("$started")
for _ in $(seq 50); do listening "$mqtt_port" && break; sleep 0.1; done

weights=(12.34 250.5 87.2)
for i in 1 2 3; do
  line="$demo/line$i"
  start "[линия $i]" "$demo" "$root/$build/tools/linesim/kelvarin-linesim" \
    --weight "${weights[$((i - 1))]}" --no-stdin --link "$line"
  others+=("$started")
  for _ in $(seq 50); do [ -e "$line" ] && break; sleep 0.1; done
done

# One command key for the office and the stations: commands and results are signed with it.
head -c 32 /dev/urandom | base64 >"$demo/command.key"
chmod 600 "$demo/command.key"

# The office program first, so that it hears the stations' first journal records.
cat >"$demo/fleet.ini" <<INI
[Mqtt]
Host=127.0.0.1
Port=$mqtt_port
CommandKey=$demo/command.key
[Stations]
Allow=demo/*
[Network]
NetPort=$fleet_port
[Copies]
Dir=$demo/copies
[Alarms]
StaleAfterS=10
INI
start "[офис]" "$demo" "$root/$build/tools/fleet/kelvarin-fleet" --config "$demo/fleet.ini"
others+=("$started")
for _ in $(seq 50); do listening "$fleet_port" && break; sleep 0.1; done
sleep 0.5 # its subscription follows its connection to the broker

for i in 1 2 3; do
  mkdir -p "$demo/station$i"
  cat >"$demo/station$i/config.ini" <<INI
[Connection]
Port=$demo/line$i
AutoOpen=1
[System]
PromptClose=0
Tray=0
[Network]
NetPort=$((net_port + i - 1))
AutoStart=1
[Weight]
PollAtStart=1
[Journal]
Dir=$demo/station$i/journal
[Mqtt]
Enabled=1
Host=127.0.0.1
Port=$mqtt_port
Site=demo
Station=station$i
KeepAliveS=5
Commands=1
CommandKey=$demo/command.key
INI
  start "[станция $i]" "$demo/station$i" "$root/$build/src/kelvarin" --headless \
    --config "$demo/station$i/config.ini"
  stations+=("$started")
done

cat <<TEXT

The office page:  http://127.0.0.1:$fleet_port/fleet
The stations' own panels: http://127.0.0.1:$net_port/panel (and the next two ports)
Journal copies in $demo/copies/demo/station1 ... (kelvarin-journal verify <folder>)
Watch the broker:  mosquitto_sub -p $mqtt_port -v -t 'kelvarin/#'
Stop with Ctrl-C.

TEXT
wait "${stations[@]}"
