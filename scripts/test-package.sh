#!/usr/bin/env bash
# The three Debian packages on this machine, as root. Builds them twice from one build folder
# (scripts/package.sh): at a lower version number and at the project's. Then:
#   kelvarin-fleet alone: what it pulls, its service's command serves /api/fleet, purge;
#   kelvarin alone, the lower version: no window library or font comes with it; the service
#     answers GetWeight on the line simulator and switches the lights; records in the
#     journal, the settings edited; without the desktop package `kelvarin` says how to get
#     the window;
#   the upgrade to the project's version with the service running: the edits kept, the
#     journal's chain intact with the old version's stop and the new one's start, the
#     service running the new version, all red on the line at the stop; a reinstall with the
#     service stopped leaves it stopped;
#   kelvarin-desktop: the window starts under Xvfb;
#   systemd-analyze verify, lintian (no error-level finding); remove keeps the settings and
#     the journal, purge removes the settings and keeps the journal (and says so).
# Where no systemd runs (a container, ../shared/tools/fresh-machine) a stand-in for systemctl
# plays the service manager for the maintainer scripts: it runs the unit's ExecStart as the
# unit's user in the unit's working folder, ends it with SIGTERM, and says whether it runs.
#   bash scripts/test-package.sh          any Debian 12 machine: the packages are installed
#                                         and purged again; the build tools stay
#   bash scripts/test-package.sh --bare   a throw-away machine only (../shared/tools/fresh-
#                                         machine): first purges every package installed
#                                         since the script began, so that each install
#                                         shows what it pulls onto the bare system
#   KELVARIN_PACKAGE_DEBS=DIR             test the packages in DIR/old and DIR/new instead of
#                                         building them
# Prints each package's size and what it pulls, the upgrade's time and the service's memory;
# the last line is "package: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: run as root (it installs and removes the packages)" >&2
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
window=
xvfb=
stand_in=0
policy_aside=
cleanup() {
  [ -n "$window" ] && kill -KILL "$window" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  command -v systemctl >/dev/null && systemctl stop kelvarin.service kelvarin-fleet.service 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  wait 2>/dev/null
  if [ "$stand_in" -eq 1 ]; then rm -rf /usr/sbin/systemctl /run/systemd/system /run/kv-units; fi
  [ -n "$policy_aside" ] && mv "$policy_aside" /usr/sbin/policy-rc.d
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
# Packages that only a window needs: none may come with the station or the office view.
window_packages='^(libqt6widgets6|libqt6gui6|libqt6opengl6|libx11-6|libxcb1|libgl1|libegl1|fontconfig|fontconfig-config|fonts-.*)$'

installed_packages >"$tmp/bare.txt"

# ---- build: a lower version, then the project's, in one build folder -----------------------
version=$(sed -nE 's/^project\(Kelvarin VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
old_version="$version~old"
build_packages() { # build_packages VERSION_OVERRIDE FOLDER: the three .debs into FOLDER
  mkdir -p "$2"
  KELVARIN_VERSION_OVERRIDE=$1 bash scripts/package.sh >"$2/build.log" 2>&1
  local rc=$?
  tail -n 3 "$2/build.log" | xargs -r cp -t "$2" 2>/dev/null
  [ "$rc" -eq 0 ] && [ "$(find "$2" -name '*.deb' | wc -l)" -eq 3 ]
}
if [ -n "${KELVARIN_PACKAGE_DEBS:-}" ]; then
  # Packages built before: DIR/old (at $old_version) and DIR/new.
  cp -r "$KELVARIN_PACKAGE_DEBS/old" "$KELVARIN_PACKAGE_DEBS/new" "$tmp/"
else
  start=$(date +%s)
  if ! build_packages "$old_version" "$tmp/old"; then
    tail -n 30 "$tmp/old/build.log"
    bad "packages built at $old_version"
    finish
  fi
  old_s=$(($(date +%s) - start))
  start=$(date +%s)
  if ! build_packages "" "$tmp/new"; then
    tail -n 30 "$tmp/new/build.log"
    bad "packages built at $version"
    finish
  fi
  new_s=$(($(date +%s) - start))
  ok "packages built: $(cd "$tmp/new" && echo *.deb) and the same at $old_version"
  figures+=("build: ${old_s} s at $old_version, then ${new_s} s at $version in the same folder")
fi
deb() { echo "$tmp/$1/$2_$3_amd64.deb"; } # deb old|new NAME VERSION
station_old=$(deb old kelvarin "$old_version")
station_new=$(deb new kelvarin "$version")
desktop_new=$(deb new kelvarin-desktop "$version")
fleet_new=$(deb new kelvarin-fleet "$version")

for f in "$station_new" "$desktop_new" "$fleet_new"; do
  name=$(dpkg-deb -f "$f" Package)
  depends=$(dpkg-deb -f "$f" Depends)
  echo "$name Depends: $depends"
  # Every package the dependencies reach, however deep, is a runtime one.
  dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*\)//; s/ //g' | grep -v '^$')
  # shellcheck disable=SC2086
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $dep_names 2>/dev/null | grep -v '^ ' | sort -u)
  dev=$(grep -E -- '-dev(:|$)' <<<"$closure" || true)
  check "$name: no -dev package among $(wc -l <<<"$closure") dependencies" [ -z "$dev" ] || echo "$dev"
  if [ "$name" != kelvarin-desktop ]; then
    gui=$(grep -E "$window_packages" <<<"$closure" || true)
    check "$name: no window library or font among its dependencies" [ -z "$gui" ] || echo "$gui"
  fi
  figures+=("size: $(basename "$f") $(($(stat -c %s "$f") / 1024)) KiB (installed $(dpkg-deb -f "$f" Installed-Size) KiB)")
done
check "kelvarin-desktop depends on kelvarin (= $version)" \
  grep -qx " *kelvarin (= $version)" <<<"$(dpkg-deb -f "$desktop_new" Depends | tr ',' '\n')"

# ---- back to the bare system; the service manager's stand-in ------------------------------
if [ "$bare" -eq 1 ]; then
  comm -13 "$tmp/bare.txt" <(installed_packages) >"$tmp/brought.txt"
  xargs -r apt-get purge -y -q --auto-remove <"$tmp/brought.txt" >"$tmp/purge.log" 2>&1 ||
    { tail -n 5 "$tmp/purge.log"; bad "build tools purged"; }
fi
# A container image's policy-rc.d forbids the maintainer scripts to start or restart any
# service; a site's machine has none. Set aside while the test plays that machine.
if [ -e /usr/sbin/policy-rc.d ]; then
  policy_aside=/usr/sbin/policy-rc.d.kelvarin-test
  mv /usr/sbin/policy-rc.d "$policy_aside"
fi
# In /usr/sbin, which comes before /usr/bin in the PATH dpkg gives the maintainer scripts.
if [ ! -d /run/systemd/system ] && [ ! -e /usr/sbin/systemctl ]; then
  stand_in=1
  mkdir -p /run/systemd/system
  cat >/usr/sbin/systemctl <<'STANDIN'
#!/bin/bash
# The package test's stand-in for systemctl where no systemd runs (scripts/test-package.sh).
state=/run/kv-units
mkdir -p "$state"
args=()
quiet=0
for a in "$@"; do
  case "$a" in
    --quiet | -q) quiet=1 ;;
    -*) ;;
    *) args+=("$a") ;;
  esac
done
action=${args[0]:-}
units=("${args[@]:1}")
running() { [ -f "$state/$1.pid" ] && kill -0 "$(cat "$state/$1.pid")" 2>/dev/null; }
start() {
  local f=/lib/systemd/system/$1
  [ -f "$f" ] || return 5
  local command user dir
  command=$(sed -n 's/^ExecStart=//p' "$f")
  user=$(sed -n 's/^User=//p' "$f")
  dir=$(sed -n 's/^WorkingDirectory=//p' "$f")
  # shellcheck disable=SC2086
  (cd "$dir" && exec setsid setpriv --reuid="$user" --regid="$user" --init-groups $command \
    >>"$state/$1.log" 2>&1 </dev/null) &
  echo $! >"$state/$1.pid"
}
stop() {
  running "$1" || return 0
  local pid
  pid=$(cat "$state/$1.pid")
  kill -TERM "$pid"
  for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$state/$1.pid"
}
rc=0
for u in "${units[@]}"; do
  case "$action" in
    start) running "$u" || start "$u" || rc=$? ;;
    stop) stop "$u" ;;
    restart) stop "$u" && start "$u" ;;
    try-restart) if running "$u"; then stop "$u" && start "$u"; fi ;;
    is-active)
      if running "$u"; then activity=active; else activity=inactive rc=3; fi
      [ "$quiet" -eq 1 ] || echo "$activity"
      ;;
    is-enabled) echo disabled; rc=1 ;;
  esac
done
exit $rc
STANDIN
  chmod 755 /usr/sbin/systemctl
fi
svc_pid() { # the service's main process
  if [ "$stand_in" -eq 1 ]; then cat "/run/kv-units/$1.pid" 2>/dev/null; else systemctl show -p MainPID --value "$1"; fi
}

# A port nothing listens on.
free_port() {
  local candidate
  for candidate in $(shuf -i 20000-29999 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
  done
}
http_get() { # http_get PORT PATH: the answer's body, empty when none came
  local answer
  answer=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1 &&
    printf 'GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' '$2' >&3 &&
    cat <&3" 2>/dev/null) || return 0
  printf '%s' "${answer#*$'\r\n\r\n'}"
}
# Installs DEB, timed, and notes what it pulled onto the system as it was.
install_deb() { # install_deb DEB
  local name
  name=$(dpkg-deb -f "$1" Package)
  installed_packages >"$tmp/before.txt"
  local start
  start=$(date +%s.%N)
  if ! apt-get install -y -q "$1" >"$tmp/install.log" 2>&1; then
    tail -n 20 "$tmp/install.log"
    bad "$name installed with apt"
    return 1
  fi
  install_s=$(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $start }")
  comm -13 "$tmp/before.txt" <(installed_packages) >"$tmp/pulled-$name.txt"
  pulled=$(($(wc -l <"$tmp/pulled-$name.txt") - 1))
  ok "$name installed with apt ($pulled packages pulled)"
  check "$name: apt pulled no -dev package" bash -c "! grep -E -- '-dev$' '$tmp/pulled-$name.txt'"
}

# ---- kelvarin-fleet alone -----------------------------------------------------------------
if install_deb "$fleet_new"; then
  figures+=("install: kelvarin-fleet $install_s s, $pulled packages pulled$([ "$bare" -eq 1 ] && echo ' onto the bare system')")
  gui=$(grep -E "$window_packages" "$tmp/pulled-kelvarin-fleet.txt" || true)
  check "kelvarin-fleet brought no window library or font" [ -z "$gui" ] || echo "$gui"
  check "fleet.ini is a conffile" grep -qx /etc/kelvarin/fleet.ini /var/lib/dpkg/info/kelvarin-fleet.conffiles
  mode=$(stat -c '%a %U:%G' /etc/kelvarin/fleet.ini)
  check "fleet.ini is 640 root:kelvarin, its broker password kept from others (got $mode)" \
    [ "$mode" = "640 root:kelvarin" ]
  check "kelvarin-fleet.service not enabled on install" \
    bash -c "! systemctl is-enabled kelvarin-fleet.service >/dev/null 2>&1"
  fleet_port=$(free_port)
  sed -i -E "s|^NetPort=.*|NetPort=$fleet_port|" /etc/kelvarin/fleet.ini
  systemctl start kelvarin-fleet.service
  answer=
  for _ in $(seq 100); do
    answer=$(http_get "$fleet_port" /api/fleet)
    [[ "$answer" == *'"stations"'* ]] && break
    sleep 0.1
  done
  check "the office program's service serves /api/fleet (got '${answer:0:80}')" \
    grep -q '"stations"' <<<"$answer"
  systemctl stop kelvarin-fleet.service
  # On the bare system, what it pulled goes with it: the station is installed onto a bare
  # system again.
  if [ "$bare" -eq 1 ]; then
    apt-get purge -y -q --auto-remove kelvarin-fleet >"$tmp/purge-fleet.log" 2>&1
  else
    apt-get purge -y -q kelvarin-fleet >"$tmp/purge-fleet.log" 2>&1
  fi
  fleet_purged() {
    [ ! -e /usr/bin/kelvarin-fleet ] && [ ! -e /etc/kelvarin/fleet.ini ] &&
      { [ "$bare" -eq 0 ] || [ -z "$(comm -13 "$tmp/before.txt" <(installed_packages))" ]; }
  }
  check "kelvarin-fleet purged" fleet_purged
  check "its purge says the journal stays" \
    grep -q "the journal of record stays in /var/lib/kelvarin" "$tmp/purge-fleet.log"
fi

# ---- kelvarin alone, the lower version, as a service on the line simulator -------------------
install_deb "$station_old" || finish
figures+=("install: kelvarin $install_s s, $pulled packages pulled$([ "$bare" -eq 1 ] && echo ' onto the bare system')")
gui=$(grep -E "$window_packages" "$tmp/pulled-kelvarin.txt" || true)
check "kelvarin brought no window library or font" [ -z "$gui" ] || echo "$gui"
check "kelvarin --version says $old_version" [ "$(kelvarin --version)" = "kelvarin $old_version" ]
files_ok=1
for f in /usr/bin/kelvarin /usr/bin/kelvarin-linesim /usr/bin/kelvarin-journal \
  /usr/share/man/man1/kelvarin.1.gz /usr/share/man/man1/kelvarin-journal.1.gz \
  /usr/share/doc/kelvarin/copyright /lib/systemd/system/kelvarin.service /etc/kelvarin/config.ini; do
  [ -f "$f" ] || { echo "missing: $f"; files_ok=0; }
done
for f in /usr/libexec/kelvarin/kelvarin-window /usr/share/applications/kelvarin.desktop \
  /usr/bin/kelvarin-fleet; do
  [ -e "$f" ] && { echo "not in this package: $f"; files_ok=0; }
done
check "kelvarin: its files in place, the window's and the office's not" [ "$files_ok" -eq 1 ]
check "config.ini is a conffile" grep -qx /etc/kelvarin/config.ini /var/lib/dpkg/info/kelvarin.conffiles
mode=$(stat -c '%a %U:%G' /etc/kelvarin/config.ini)
check "config.ini is 640 root:kelvarin (got $mode)" [ "$mode" = "640 root:kelvarin" ]
check "config.ini binds to 127.0.0.1" grep -qx 'Bind=127.0.0.1' /etc/kelvarin/config.ini
check "config.ini is not readable by others" \
  bash -c "! setpriv --reuid=nobody --regid=nogroup --clear-groups cat /etc/kelvarin/config.ini >/dev/null 2>&1"
check "service user kelvarin in dialout" bash -c "id -nG kelvarin | tr ' ' '\n' | grep -qx dialout"
check "--help answers without a display" bash -c "kelvarin --help | grep -q -- --headless"
no_window=$(kelvarin 2>&1)
rc=$?
says_how_to_get_window() {
  [ "$rc" -eq 1 ] && [ "$(wc -l <<<"$no_window")" -eq 1 ] &&
    grep -q 'install the package kelvarin-desktop' <<<"$no_window"
}
check "without the desktop package, kelvarin says how to get the window, exit 1 (got $rc: $no_window)" \
  says_how_to_get_window
unit=/lib/systemd/system/kelvarin.service
check "unit: kelvarin --headless --config /etc/kelvarin/config.ini as kelvarin" \
  bash -c "grep -qx 'ExecStart=/usr/bin/kelvarin --headless --config /etc/kelvarin/config.ini' '$unit' &&
    grep -qx 'User=kelvarin' '$unit'"
check "unit: Type=notify with WatchdogSec=10" \
  bash -c "grep -qx 'Type=notify' '$unit' && grep -qx 'WatchdogSec=10' '$unit'"

kelvarin-linesim --weight 12.34 --no-stdin --link "$tmp/line" >"$tmp/sim.log" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$tmp/line" ] && break; sleep 0.1; done
# The line looks like a real serial port: group dialout, read and write for the group.
pts=$(readlink -f "$tmp/line")
chgrp dialout "$pts" && chmod 660 "$pts"
port=$(free_port)
# The site's edits: its port, its HTTP port and a note of its own.
sed -i -E "s|^Port=.*|Port=$tmp/line|; s|^NetPort=.*|NetPort=$port|" /etc/kelvarin/config.ini
echo "; edited by the site before the upgrade" >>/etc/kelvarin/config.ini
cp /etc/kelvarin/config.ini "$tmp/config.edited"

weight_answers() { # the station on $port answers GetWeight with the simulator's 12,34
  local weight
  for _ in $(seq 100); do
    weight=$(http_get "$port" '/?GetWeight')
    [[ "$weight" =~ ^12[.,]34$ ]] && return 0
    sleep 0.1
  done
  echo "GetWeight: '$weight'"
  return 1
}
journal=/var/lib/kelvarin/journal
# The journal of record outlives a purge: what an earlier run left is not this run's.
records_before=$(cat "$journal"/*.jsonl 2>/dev/null | wc -l)
systemctl start kelvarin.service
check "the service answers GetWeight 12,34" weight_answers
check "SetTrafficState=0101" [ "$(http_get "$port" '/?SetTrafficState=0101')" = "Success" ]
sleep 0.3
check "the line sees the greens" grep -q "Lights: 1 red, 2 green, 3 red, 4 green" "$tmp/sim.log"
old_pid=$(svc_pid kelvarin.service)

# ---- the upgrade, with the service running -------------------------------------------------
start=$(date +%s.%N)
apt-get install -y -q "$station_new" >"$tmp/upgrade.log" 2>&1 || { tail -n 20 "$tmp/upgrade.log"; bad "upgrade installed"; }
upgrade_s=$(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $start }")
check "kelvarin --version says $version after the upgrade" [ "$(kelvarin --version)" = "kelvarin $version" ]
check "the upgrade keeps the site's edits to config.ini" cmp -s "$tmp/config.edited" /etc/kelvarin/config.ini
mode=$(stat -c '%a %U:%G' /etc/kelvarin/config.ini)
check "config.ini still 640 root:kelvarin (got $mode)" [ "$mode" = "640 root:kelvarin" ]
new_pid=$(svc_pid kelvarin.service)
restarted() { systemctl is-active --quiet kelvarin.service && [ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ]; }
check "the running service runs again, restarted (pid $old_pid, then $new_pid)" restarted
check "the new version answers GetWeight" weight_answers
check "the lights met the restart all red" \
  bash -c "grep '^Lights:' '$tmp/sim.log' | tail -n 1 | grep -qx 'Lights: 1 red, 2 red, 3 red, 4 red'"
check "the new version's metrics say $version" \
  grep -qE "^kelvarin_build_info\{(.*,)?version=\"$version\"(,.*)?\} 1$" <<<"$(http_get "$port" /metrics)"
identity=$(http_get "$port" /api/identity)
if [[ "$identity" == *'"version"'* ]]; then
  check "/api/identity says $version" grep -qE "\"version\": *\"$version\"" <<<"$identity"
fi
sleep 5 # idle: polling only
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$(svc_pid kelvarin.service)/status" 2>/dev/null)
figures+=("service: VmRSS ${rss_kb:-?} KiB after 5 s idle, polling")
figures+=("upgrade: $upgrade_s s from apt-get install of the new kelvarin to its return, the service restarted in it")
systemctl stop kelvarin.service
sleep 0.3
check "all red on the line at the stop" \
  bash -c "grep '^Lights:' '$tmp/sim.log' | tail -n 1 | grep -qx 'Lights: 1 red, 2 red, 3 red, 4 red'"
check "kelvarin-journal verify: the chain intact across the upgrade" kelvarin-journal verify "$journal"
program_records() {
  cat "$journal"/*.jsonl | tail -n "+$((records_before + 1))" | grep '"kind":"program"' |
    sed -nE 's/.*"event":"(start|stop)".*"detail":"([^"]*)".*/\1 \2/p'
}
program_records >"$tmp/program.txt"
printf '%s\n' "start $old_version" "stop $old_version" "start $version" "stop $version" >"$tmp/program.want"
check "the journal: start $old_version, stop $old_version, start $version, stop $version" \
  diff "$tmp/program.want" "$tmp/program.txt"

# A reinstall (the same path through the maintainer scripts) leaves a stopped service stopped.
apt-get install -y -q --reinstall "$station_new" >"$tmp/reinstall.log" 2>&1
stays_stopped() { ! systemctl is-active --quiet kelvarin.service; }
check "a stopped service stays stopped over a reinstall" stays_stopped
check "the reinstall keeps the edits" cmp -s "$tmp/config.edited" /etc/kelvarin/config.ini
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
sim=
[ "$failed" -eq 0 ] || { echo "--- service output"; tail -n 15 /run/kv-units/kelvarin.service.log 2>/dev/null; }

# ---- kelvarin-desktop: the window under Xvfb ----------------------------------------------
if install_deb "$desktop_new"; then
  figures+=("install: kelvarin-desktop $install_s s, $pulled more packages")
  files_ok=1
  for f in /usr/libexec/kelvarin/kelvarin-window /usr/share/kelvarin/manual/index.html \
    /usr/share/applications/kelvarin.desktop /usr/share/pixmaps/kelvarin.png \
    /usr/share/doc/kelvarin-desktop/copyright; do
    [ -f "$f" ] || { echo "missing: $f"; files_ok=0; }
  done
  [ "$(find /usr/share/kelvarin -maxdepth 1 -name '*.bmp' | wc -l)" -eq 10 ] || { echo "not ten pictures"; files_ok=0; }
  check "kelvarin-desktop: its files in place" [ "$files_ok" -eq 1 ]
  apt-get install -y -q --no-install-recommends xvfb >"$tmp/xvfb.log" 2>&1 || tail -n 5 "$tmp/xvfb.log"
  Xvfb :73 -nolisten tcp >"$tmp/xvfb-server.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X73 ] && break; sleep 0.1; done
  mkdir -p "$tmp/desk"
  printf '[System]\nPromptClose=0\nTray=0\n[Network]\nNetPort=%s\nAutoStart=0\n[Journal]\nDir=%s\n' \
    "$(free_port)" "$tmp/desk/journal" >"$tmp/desk/config.ini"
  (cd "$tmp/desk" && DISPLAY=:73 XDG_CONFIG_HOME="$tmp/desk" exec kelvarin --config "$tmp/desk/config.ini") \
    >"$tmp/window.log" 2>&1 &
  window=$!
  sleep 3
  exe=$(readlink "/proc/$window/exe" 2>/dev/null)
    window_runs() { [ "$exe" = /usr/libexec/kelvarin/kelvarin-window ] && grep -q libQt6Widgets "/proc/$window/maps"; }
  check "the window runs under Xvfb as /usr/libexec/kelvarin/kelvarin-window (got '$exe')" window_runs
  [ "$exe" = /usr/libexec/kelvarin/kelvarin-window ] || tail -n 5 "$tmp/window.log"
  kill -TERM "$window" 2>/dev/null
  wait "$window" 2>/dev/null
  window=
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=
fi

# ---- systemd-analyze verify and lintian -----------------------------------------------------
# The stand-in goes before systemd comes, so that its package installs as on any container.
if [ "$stand_in" -eq 1 ]; then
  rm -rf /usr/sbin/systemctl /run/systemd/system /run/kv-units
  stand_in=0
fi
# The office's unit is checked with its program in place.
apt-get install -y -q --no-install-recommends lintian systemd "$fleet_new" >"$tmp/checks.log" 2>&1 ||
  { tail -n 5 "$tmp/checks.log"; bad "lintian, systemd and kelvarin-fleet installed"; }
if systemd-analyze verify "$unit" /lib/systemd/system/kelvarin-fleet.service >"$tmp/verify.log" 2>&1; then
  ok "systemd-analyze verify"
else
  cat "$tmp/verify.log"
  bad "systemd-analyze verify"
fi
lintian --tag-display-limit 0 "$station_new" "$desktop_new" "$fleet_new" >"$tmp/lintian.log" 2>&1
errors=$(grep -c '^E:' "$tmp/lintian.log")
warnings=$(grep '^W:' "$tmp/lintian.log" | awk '{ print $2 $3 }' | sort | uniq -c | awk '{ printf "%s%s", sep, $2 ($1 > 1 ? "×" $1 : ""); sep = ", " }')
grep '^E:' "$tmp/lintian.log"
check "lintian: no error-level finding" [ "$errors" -eq 0 ]
figures+=("lintian warnings: ${warnings:-none}")

# ---- remove keeps settings and journal; purge keeps the journal ----------------------------
apt-get remove -y -q kelvarin-desktop kelvarin kelvarin-fleet >"$tmp/remove.log" 2>&1
journal_kept() { [ "$(cat "$journal"/*.jsonl)" = "$(cat "$tmp/journal.before")" ]; }
cat "$journal"/*.jsonl >"$tmp/journal.before"
removed_keeping() {
  [ ! -e /usr/bin/kelvarin ] && cmp -s "$tmp/config.edited" /etc/kelvarin/config.ini && journal_kept
}
check "remove keeps config.ini and the journal" removed_keeping
dpkg --purge kelvarin-desktop kelvarin kelvarin-fleet >"$tmp/purge.log" 2>&1
purged_keeping() { [ ! -e /etc/kelvarin ] && journal_kept; }
check "purge removes the settings and keeps the journal of record" purged_keeping
check "purge says the journal stays" grep -q "the journal of record stays in /var/lib/kelvarin" "$tmp/purge.log"
[ "$failed" -eq 0 ] || tail -n 20 "$tmp/purge.log"
finish
