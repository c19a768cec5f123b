#!/usr/bin/env bash
# Load test of the station's HTTP interface against nginx (one worker) serving a one-byte
# file: the same wrk load on both, one request per connection. The station is the real
# program (offscreen), its line the simulator, so SetTrafficState puts packets on a line.
#   [ROUNDS=3] [JOURNAL=0|1] [IDLE=N] [SCRAPE=1] [BUILD_DIR=… PREBUILT=1] bench/http/run.sh [seconds] [connections]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
duration=${1:-10}
connections=${2:-32}

bash "$root/scripts/install-deps.sh" bench
# PREBUILT=1 takes the program as BUILD_DIR holds it, built already (any build type).
if [ "${PREBUILT:-0}" != 1 ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARIN_TESTS=OFF >/dev/null
    ninja -C "$build" -j2 kelvarin kelvarin-linesim >/dev/null
fi

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "nothing listens on $1" >&2
    return 1
}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ours_port=$(free_port)
nginx_port=$(free_port)
while [ "$nginx_port" = "$ours_port" ]; do nginx_port=$(free_port); done

mkdir -p "$work/www"
printf 0 > "$work/www/index.html"
chmod -R a+rX "$work"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
    access_log off;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { root $work/www; index index.html; default_type text/html; }
    }
}
CONF

nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" &
nginx_master=$!
pids+=("$nginx_master")
mkdir -p "$work/app"
cp "$build/src/kelvarin" "$build/src/kelvarin-window" "$build"/src/*.bmp "$work/app/"
"$build/tools/linesim/kelvarin-linesim" --no-stdin --link "$work/line" >/dev/null &
pids+=("$!")
for _ in $(seq 50); do [ -e "$work/line" ] && break; sleep 0.1; done
# Polling from the start, so that GetWeight answers a current weight (200), not a 503.
# JOURNAL=0 runs without the journal of record (each light change then writes nothing to disk).
printf '[Connection]\nPort=%s\nAutoOpen=1\n[Network]\nNetPort=%s\nAutoStart=1\n[Weight]\nPollAtStart=1\n[Journal]\nEnabled=%s\n' \
    "$work/line" "$ours_port" "${JOURNAL:-1}" >"$work/app/config.ini"
(cd "$work" && QT_QPA_PLATFORM=offscreen exec "$work/app/kelvarin" >/dev/null 2>&1) &
ours_pid=$!
pids+=("$ours_pid")
wait_port "$nginx_port"
wait_port "$ours_port"
nginx_worker=$(pgrep -P "$nginx_master" | head -1)

cpu_ticks() { # pid -> user + system clock ticks of the whole process so far
    awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

run_wrk() { # name url pid -> prints rps; reports latency, errors and CPU time per request
    local out before after
    before=$(cpu_ticks "$3")
    out=$(wrk -c"$connections" -d"${duration}s" --latency -H "Connection: close" \
        ${WRK_SCRIPT:+-s "$WRK_SCRIPT"} "$2")
    after=$(cpu_ticks "$3")
    local rps p50 p99 errors non2xx
    rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1=="50%" {print $2}' <<<"$out")
    p99=$(awk '$1=="99%" {print $2}' <<<"$out")
    errors=$(awk '/Socket errors/ {sub(/^ *Socket errors: */, ""); print}' <<<"$out")
    non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    cpu_us=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
        'BEGIN { printf "%.0f", t / hz * 1e6 / n }')
    printf '  %-8s %10s req/s   p50 %-9s p99 %-9s server CPU %3s us/request   socket errors: %s  non-2xx: %s\n' \
        "$1" "$rps" "$p50" "$p99" "$cpu_us" "${errors:-none}" "${non2xx:-0}" >&2
    echo "$rps"
}

nginx_url="http://127.0.0.1:$nginx_port/?GetWeight"
ours_url="http://127.0.0.1:$ours_port/?GetWeight"
# A short warm-up for both; then rounds that alternate the two, so that a busy moment on a
# shared machine does not decide the outcome alone. The ratio is the median of the rounds'.
wrk -c"$connections" -d1s -H "Connection: close" "$nginx_url" >/dev/null
wrk -c"$connections" -d1s -H "Connection: close" "$ours_url" >/dev/null
# IDLE=N: N clients stay connected to each server, sending nothing; one the server closes
# (the station's 10 s read deadline) connects again at once.
if [ "${IDLE:-0}" -gt 0 ]; then
    python3 - "$IDLE" "$ours_port" "$nginx_port" <<'PY' &
import selectors, socket, sys
n = int(sys.argv[1])
watch = selectors.DefaultSelector()
def hold(port):
    watch.register(socket.create_connection(("127.0.0.1", port)), selectors.EVENT_READ, port)
for port in sys.argv[2:]:
    for _ in range(n):
        hold(int(port))
while True:
    for key, _ in watch.select():
        watch.unregister(key.fileobj)
        key.fileobj.close()
        hold(key.data)
PY
    pids+=("$!")
    sleep 1
fi
# SCRAPE=1: a scraper fetches /metrics from the station once a second, as Prometheus would.
if [ "${SCRAPE:-0}" = 1 ]; then
    while sleep 1; do
        (exec 3<>"/dev/tcp/127.0.0.1/$ours_port" &&
            printf 'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3 && cat <&3 >/dev/null) 2>/dev/null
    done &
    pids+=("$!")
fi
rounds=${ROUNDS:-3}
ratios=()
echo "wrk -c$connections -d${duration}s -H 'Connection: close' on ?GetWeight, $rounds rounds" \
    "(load average: $(cut -d' ' -f1-3 /proc/loadavg))" >&2
for round in $(seq "$rounds"); do
    echo "round $round" >&2
    nginx_rps=$(run_wrk nginx "$nginx_url" "$nginx_worker")
    ours_rps=$(run_wrk kelvarin "$ours_url" "$ours_pid")
    ratios+=("$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "%.3f", a / b }')")
done
printf '%s\n' "${ratios[@]}" | sort -n |
    awk '{ r[NR] = $1 } END { printf "ratio    %.2f median of %s (kelvarin / nginx)\n", r[int((NR + 1) / 2)], NR }'
# Writes alternate between two states, so that every request changes the lights: a state
# command on the line and, in the window, the twelve pictures.
cat >"$work/alternate.lua" <<'LUA'
local n = 0
request = function()
    n = n + 1
    return wrk.format(nil, n % 2 == 0 and "/?SetTrafficState=0101" or "/?SetTrafficState=1010")
end
LUA
echo "?SetTrafficState=0101 alternating with 1010 (each a state command on the simulator's line)" >&2
WRK_SCRIPT="$work/alternate.lua" run_wrk kelvarin "http://127.0.0.1:$ours_port/" "$ours_pid" >/dev/null
