#!/usr/bin/env bash
# The Debian package on this machine, as root: builds it (scripts/package.sh), installs it
# with apt, runs the service's own command line as the service's user against the line
# simulator (GetWeight over HTTP, all red on the line at SIGTERM, exit code 0), checks the
# unit with systemd-analyze verify and the package with lintian (no error-level finding),
# keeps an edited conffile over a reinstall, and purges the package again. The unit is
# Type=notify with its watchdog; the service's command here runs without a service manager.
#   bash scripts/test-package.sh          any Debian 12 machine: the package is installed
#                                         and purged again; the build tools stay
#   bash scripts/test-package.sh --bare   a throw-away machine only (../shared/tools/fresh-
#                                         machine): first purges every package installed
#                                         since the script began, so that the install is
#                                         timed on the bare system and shows what it pulls
# Prints the package's size, the install time and the service's idle memory; the last line
# is "package: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: run as root (it installs and removes the package)" >&2
  exit 2
fi
bare=0
[ "${1:-}" = "--bare" ] && bare=1
export DEBIAN_FRONTEND=noninteractive
tmp=$(mktemp -d /tmp/kv-package-XXXX)
chmod 755 "$tmp"
passed=0
failed=0
figures=()
sim=
station=
cleanup() {
  [ -n "$station" ] && kill -KILL "$station" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

ok() {
  passed=$((passed + 1))
  echo "ok: $1"
}
bad() {
  failed=$((failed + 1))
  echo "FAILED: $1"
}
check() { # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then ok "$name"; else bad "$name"; fi
}
finish() {
  echo
  printf '%s\n' "${figures[@]}"
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
installed_packages() { dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }

installed_packages >"$tmp/bare.txt"

# ---- build ------------------------------------------------------------------------------
deb=$(bash scripts/package.sh 2>&1 | tee "$tmp/build.log" | tail -n 1)
if [ ! -f "$deb" ]; then
  tail -n 30 "$tmp/build.log"
  bad "package built"
  finish
fi
cp "$deb" "$tmp/"
deb="$tmp/$(basename "$deb")"
ok "package built: $(basename "$deb")"
size_kb=$(($(stat -c %s "$deb") / 1024))
installed_kb=$(dpkg-deb -f "$deb" Installed-Size)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"

# Every package the dependencies reach, however deep, is a runtime one.
dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*\)//; s/ //g' | grep -v '^$')
# shellcheck disable=SC2086
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $dep_names 2>/dev/null | grep -v '^ ' | sort -u)
dev=$(grep -E -- '-dev(:|$)' <<<"$closure" || true)
check "no -dev package among $(wc -l <<<"$closure") dependencies" [ -z "$dev" ] || echo "$dev"

# ---- install ----------------------------------------------------------------------------
if [ "$bare" -eq 1 ]; then
  # Back to the bare system: everything the build brought goes.
  comm -13 "$tmp/bare.txt" <(installed_packages) >"$tmp/brought.txt"
  xargs -r apt-get purge -y -q --auto-remove <"$tmp/brought.txt" >"$tmp/purge.log" 2>&1 ||
    { tail -n 5 "$tmp/purge.log"; bad "build tools purged"; }
fi
installed_packages >"$tmp/before.txt"
start=$(date +%s.%N)
if apt-get install -y -q "$deb" >"$tmp/install.log" 2>&1; then
  ok "installed with apt"
else
  tail -n 20 "$tmp/install.log"
  bad "installed with apt"
  finish
fi
install_s=$(awk "BEGIN { print $(date +%s.%N) - $start }")
comm -13 "$tmp/before.txt" <(installed_packages) >"$tmp/pulled.txt"
check "apt pulled no -dev package ($(($(wc -l <"$tmp/pulled.txt") - 1)) besides kelvarin)" \
  bash -c "! grep -E -- '-dev$' '$tmp/pulled.txt'"
figures+=("size: $(basename "$deb") ${size_kb} KiB (installed ${installed_kb} KiB)")
figures+=("install: $(printf '%.1f' "$install_s") s for kelvarin and $(($(wc -l <"$tmp/pulled.txt") - 1)) packages it pulled$([ "$bare" -eq 1 ] && echo ' onto the bare system')")

unit=/lib/systemd/system/kelvarin.service
files_ok=1
for f in /usr/bin/kelvarin /usr/bin/kelvarin-linesim /usr/bin/kelvarin-journal \
  /usr/bin/kelvarin-fleet /usr/libexec/kelvarin/kelvarin-window \
  /usr/share/man/man1/kelvarin-fleet.1.gz \
  /lib/systemd/system/kelvarin-fleet.service /etc/kelvarin/fleet.ini \
  /usr/share/kelvarin/manual/index.html \
  /usr/share/applications/kelvarin.desktop /usr/share/pixmaps/kelvarin.png \
  /usr/share/man/man1/kelvarin.1.gz /usr/share/man/man1/kelvarin-journal.1.gz \
  "$unit" /etc/kelvarin/config.ini; do
  [ -f "$f" ] || { echo "missing: $f"; files_ok=0; }
done
[ "$(find /usr/share/kelvarin -maxdepth 1 -name '*.bmp' | wc -l)" -eq 10 ] || { echo "not ten pictures"; files_ok=0; }
check "files in place" [ "$files_ok" -eq 1 ]
check "config.ini is a conffile" grep -qx /etc/kelvarin/config.ini /var/lib/dpkg/info/kelvarin.conffiles
mode=$(stat -c '%a %U:%G' /etc/kelvarin/config.ini)
check "config.ini is 640 root:kelvarin (got $mode)" [ "$mode" = "640 root:kelvarin" ]
check "config.ini binds to 127.0.0.1" grep -qx 'Bind=127.0.0.1' /etc/kelvarin/config.ini
check "config.ini is not readable by others" \
  bash -c "! setpriv --reuid=nobody --regid=nogroup --clear-groups cat /etc/kelvarin/config.ini >/dev/null 2>&1"
check "fleet.ini is a conffile" grep -qx /etc/kelvarin/fleet.ini /var/lib/dpkg/info/kelvarin.conffiles
check "kelvarin-fleet.service not enabled on install" \
  bash -c "! systemctl is-enabled kelvarin-fleet.service >/dev/null 2>&1"
check "kelvarin-fleet --help answers" bash -c "kelvarin-fleet --help | grep -q -- --config"
check "service user kelvarin in dialout" bash -c "id -nG kelvarin | tr ' ' '\n' | grep -qx dialout"
check "--help answers without a display" bash -c "kelvarin --help | grep -q -- --headless"

# ---- the service's command against the line simulator ----------------------------------
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
user=$(sed -n 's/^User=//p' "$unit")
workdir=$(sed -n 's/^WorkingDirectory=//p' "$unit")
check "unit: $exec_start as $user" \
  [ "$exec_start" = "/usr/bin/kelvarin --headless --config /etc/kelvarin/config.ini" ]
check "unit: Type=notify with WatchdogSec=10" \
  bash -c "grep -qx 'Type=notify' '$unit' && grep -qx 'WatchdogSec=10' '$unit'"

kelvarin-linesim --weight 12.34 --no-stdin --link "$tmp/line" >"$tmp/sim.log" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$tmp/line" ] && break; sleep 0.1; done
# The line looks like a real serial port: group dialout, read and write for the group.
pts=$(readlink -f "$tmp/line")
chgrp dialout "$pts" && chmod 660 "$pts"

# A port nothing listens on.
port=0
for candidate in $(shuf -i 20000-29999 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
cp /etc/kelvarin/config.ini "$tmp/config.orig"
sed -i -E "s|^Port=.*|Port=$tmp/line|; s|^NetPort=.*|NetPort=$port|" /etc/kelvarin/config.ini

http_get() { # http_get QUERY: the answer's body, empty when none came
  local answer
  answer=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port &&
    printf 'GET /?%s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' '$1' >&3 &&
    cat <&3" 2>/dev/null) || return 0
  printf '%s' "${answer#*$'\r\n\r\n'}"
}

cd "$workdir" || exit 1
# shellcheck disable=SC2086
setpriv --reuid="$user" --regid="$user" --init-groups $exec_start >"$tmp/service.log" 2>&1 &
station=$!
cd - >/dev/null || exit 1
# The decimal separator is the locale's.
weight=
for _ in $(seq 100); do
  weight=$(http_get GetWeight)
  [[ "$weight" =~ ^12[.,]34$ ]] && break
  sleep 0.1
done
got=0
[[ "$weight" =~ ^12[.,]34$ ]] && got=1
check "GetWeight answers 12,34 (got '$weight')" [ "$got" -eq 1 ]
check "SetTrafficState=0101" [ "$(http_get SetTrafficState=0101)" = "Success" ]
sleep 0.3
check "the line sees the greens" grep -q "Lights: 1 red, 2 green, 3 red, 4 green" "$tmp/sim.log"
sleep 5 # idle: polling only
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$station/status" 2>/dev/null)
figures+=("service: VmRSS ${rss_kb:-?} KiB after 5 s idle, polling")
kill -TERM "$station"
wait "$station"
rc=$?
station=
check "SIGTERM ends it with 0 (got $rc)" [ "$rc" -eq 0 ]
sleep 0.3
check "all red on the line at the end" \
  bash -c "grep '^Lights:' '$tmp/sim.log' | tail -n 1 | grep -qx 'Lights: 1 red, 2 red, 3 red, 4 red'"
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
sim=
[ "$failed" -eq 0 ] || { echo "--- service output"; tail -n 15 "$tmp/service.log"; }

# ---- an edited conffile survives a reinstall ---------------------------------------------
apt-get install -y -q --reinstall "$deb" >"$tmp/reinstall.log" 2>&1
check "reinstall keeps the edited config.ini" grep -qx "NetPort=$port" /etc/kelvarin/config.ini
mode=$(stat -c '%a %U:%G' /etc/kelvarin/config.ini)
check "config.ini still 640 root:kelvarin after a reinstall (got $mode)" [ "$mode" = "640 root:kelvarin" ]
cp "$tmp/config.orig" /etc/kelvarin/config.ini

# ---- systemd-analyze verify and lintian --------------------------------------------------
apt-get install -y -q --no-install-recommends lintian systemd >"$tmp/checks.log" 2>&1 ||
  { tail -n 5 "$tmp/checks.log"; bad "lintian and systemd installed"; }
if systemd-analyze verify "$unit" /lib/systemd/system/kelvarin-fleet.service >"$tmp/verify.log" 2>&1; then
  ok "systemd-analyze verify"
else
  cat "$tmp/verify.log"
  bad "systemd-analyze verify"
fi
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1
errors=$(grep -c '^E:' "$tmp/lintian.log")
warnings=$(grep '^W:' "$tmp/lintian.log" | awk '{ print $3 }' | sort | uniq -c | awk '{ printf "%s%s", sep, $2 ($1 > 1 ? "×" $1 : ""); sep = ", " }')
grep '^E:' "$tmp/lintian.log"
check "lintian: no error-level finding" [ "$errors" -eq 0 ]
figures+=("lintian warnings: ${warnings:-none}")

# ---- purge ----------------------------------------------------------------------------
apt-get purge -y -q kelvarin >"$tmp/purge.log" 2>&1
check "purge removes /etc/kelvarin and /var/lib/kelvarin" \
  bash -c "[ ! -e /etc/kelvarin ] && [ ! -e /var/lib/kelvarin ] && [ ! -e /usr/bin/kelvarin ]"
finish
