#!/usr/bin/env bash
# Installs what building and testing the station needs, from Debian's packages.
# Skips the install when every package is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-serialport-dev libqt6serialport6
  libboost1.81-dev
  qt6-serialbus-dev libqt6serialbus6 # Modbus indicators and relay boards
  python3-pymodbus python3-serial-asyncio # the Modbus device in the tests
  libsystemd-dev # sd_notify: ready, status and the watchdog under the service manager
  prometheus     # the metrics test scrapes the station with a real Prometheus (and promtool)
  libmosquitto-dev mosquitto mosquitto-clients # the broker link; a real broker in the tests
  openssl # the broker tests make a CA and certificates; the weighing tests check signatures
  libssl-dev # libcrypto: the weighings' Ed25519 signatures
  fontconfig fonts-dejavu-core
  chromium chromium-driver python3 # the web panel's test in a real browser
)
# Extra packages for a given purpose, e.g. `install-deps.sh sanitizers`.
for extra in "$@"; do
  case "$extra" in
    sanitizers) packages+=(clang libclang-rt-14-dev llvm) ;; # llvm: the symbolizer
    bench) packages+=(nginx-light wrk procps) ;;
    package) packages+=(dpkg-dev file) ;;  # dpkg-shlibdeps; CPack finds the binaries with file
    *) echo "install-deps: unknown extra '$extra'" >&2; exit 2 ;;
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
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
