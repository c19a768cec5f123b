#!/usr/bin/env bash
# Installs, from Debian's packages, what building and running the station needs, and what the
# caller names besides:
#   install-deps.sh               build and run the station (scripts/run.sh)
#   install-deps.sh fleet         ... and the broker for the office view (run.sh fleet)
#   install-deps.sh tests         ... and every peer the tests start (scripts/test.sh, CI)
#   install-deps.sh sanitizers    ... and clang with its sanitizer runtimes and symbolizer
#   install-deps.sh bench         ... and the load generator and the reference server
#   install-deps.sh package       ... and what builds and tests the Debian packages
# Several may be named at once. Skips apt when every package is already there.
set -euo pipefail

# Building and running the station and its tools.
base=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-serialport-dev libqt6serialport6
  qt6-serialbus-dev libqt6serialbus6 # Modbus indicators and relay boards
  libboost1.81-dev
  libmosquitto-dev # the broker link
  libsystemd-dev   # sd_notify: ready, status and the watchdog under the service manager
  libssl-dev libqrencode-dev # signed weighing tickets and their QR code
  fontconfig fonts-dejavu-core # the window's text
)
# The office view's demo: a local broker.
fleet=(mosquitto mosquitto-clients)
# The peers the tests start: real programs on free ports.
tests=(
  "${fleet[@]}"                          # a real broker
  python3-pymodbus python3-serial-asyncio # the Modbus device
  prometheus                             # scrapes the station (and promtool checks the rules)
  openssl                                # CA and certificates; checks a ticket's signature
  zbar-tools                             # reads a ticket's QR code back
  chromium chromium-driver python3       # the web pages in a real browser
)

packages=("${base[@]}")
for extra in "$@"; do
  case "$extra" in
    fleet) packages+=("${fleet[@]}") ;;
    tests) packages+=("${tests[@]}") ;;
    sanitizers) packages+=(clang libclang-rt-14-dev llvm) ;; # llvm: the symbolizer
    bench) packages+=(nginx-light wrk procps) ;;
    # dpkg-shlibdeps; CPack finds the binaries with file; the window's start under Xvfb.
    package) packages+=(dpkg-dev file xvfb xauth) ;;
    *)
      echo "install-deps: unknown extra '$extra' (fleet, tests, sanitizers, bench, package)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing ${#missing[@]} packages (and what they need): ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" \
  >/dev/null
echo "Installed."
