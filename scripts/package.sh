#!/usr/bin/env bash
# Builds the three Debian packages from one Release build without the tests, laid out under
# /usr (the units and /etc/kelvarin beside), packed by CPack, one package per component:
#   kelvarin_<version>_amd64.deb          the station without a window, its tools, its service
#   kelvarin-desktop_<version>_amd64.deb  the operator's window, pictures, manual, menu entry
#   kelvarin-fleet_<version>_amd64.deb    the office view and its service
# Their dependencies are the libraries the binaries link, found by dpkg-shlibdeps.
#   KELVARIN_PACKAGE_BUILD_DIR   the build folder (build-package); the .debs land there
#   KELVARIN_VERSION_OVERRIDE    another version number than the project's (the upgrade test
#                                builds a lower one in the same folder: only the files that
#                                say the version are compiled again)
# Last three lines: the .debs' paths.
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
  -DKELVARIN_TESTS=OFF -DKELVARIN_VERSION_OVERRIDE="${KELVARIN_VERSION_OVERRIDE:-}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/kelvarin*_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
for name in kelvarin kelvarin-desktop kelvarin-fleet; do
  ls "$PWD/$build/${name}_"*_amd64.deb
done
