#!/usr/bin/env bash
# Load test of the HTTP server against nginx (one worker) serving a one-byte file:
# the same wrk load on both, one request per connection.
#   bench/http/run.sh [seconds] [connections]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
duration=${1:-10}
connections=${2:-32}

bash "$root/scripts/install-deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARIN_BENCH=ON \
    -DKELVARIN_TESTS=OFF >/dev/null
ninja -C "$build" -j2 kelvarin_http_bench >/dev/null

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
pids+=($!)
"$build/bench/http/kelvarin_http_bench" "$ours_port" >/dev/null &
pids+=($!)
wait_port "$nginx_port"
wait_port "$ours_port"

run_wrk() { # name url
    local out
    out=$(wrk -c"$connections" -d"${duration}s" --latency -H "Connection: close" "$2")
    local rps p50 p99 errors non2xx
    rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1=="50%" {print $2}' <<<"$out")
    p99=$(awk '$1=="99%" {print $2}' <<<"$out")
    errors=$(awk '/Socket errors/ {print $0}' <<<"$out")
    non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
    printf '%-8s %10s req/s   p50 %-9s p99 %-9s errors: %s non-2xx: %s\n' \
        "$1" "$rps" "$p50" "$p99" "${errors:-none}" "${non2xx:-0}" >&2
    echo "$rps"
}

# A short warm-up for both, then the measured runs.
wrk -c"$connections" -d1s -H "Connection: close" "http://127.0.0.1:$nginx_port/?GetWeight" >/dev/null
wrk -c"$connections" -d1s -H "Connection: close" "http://127.0.0.1:$ours_port/?GetWeight" >/dev/null
nginx_rps=$(run_wrk nginx "http://127.0.0.1:$nginx_port/?GetWeight")
ours_rps=$(run_wrk kelvarin "http://127.0.0.1:$ours_port/?GetWeight")
awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "ratio    %.2f (kelvarin / nginx)\n", a / b }'
