#!/usr/bin/env bash
# Builds the Debian package kelvarin_<version>_amd64.deb: a Release build without the tests,
# laid out under /usr (the unit and /etc/kelvarin/config.ini beside), packed by CPack. Its
# dependencies are the libraries the binaries link, found by dpkg-shlibdeps.
#   KELVARIN_PACKAGE_BUILD_DIR   the build folder (build-package); the .deb lands there
# Last line: the .deb's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
build=${KELVARIN_PACKAGE_BUILD_DIR:-build-package}
export CCACHE_BASEDIR=$PWD
# Debian's hardening flags (stack protector, fortified functions, full RELRO, now-binding);
# CMake reads CXXFLAGS and LDFLAGS when the folder is first configured.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELVARIN_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/kelvarin_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
ls "$PWD/$build"/kelvarin_*_amd64.deb
