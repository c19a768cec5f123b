#!/usr/bin/env bash
# Builds the three Debian packages, laid out under /usr (the units and /etc/kelvarin beside),
# packed by CPack, one package per component:
#   kelvarin_<version>_amd64.deb          the station without a window, its tools, its service
#   kelvarin-desktop_<version>_amd64.deb  the operator's window, pictures, manual, menu entry
#   kelvarin-fleet_<version>_amd64.deb    the office view and its service
# Their dependencies are the libraries the binaries link, found by dpkg-shlibdeps.
#   KELVARIN_PACKAGE_BUILD_DIR   the build folder (build-package); the .debs land there. A new
#                                folder is made without the tests; one that scripts/test.sh
#                                built (build) is packed as it is, only what the packages
#                                hold is brought up to date
#   KELVARIN_VERSION_OVERRIDE    another version number than the project's (the upgrade test
#                                builds a lower one in the same folder: only the files that
#                                say the version are compiled again)
# Last three lines: the .debs' paths.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
build=${KELVARIN_PACKAGE_BUILD_DIR:-build-package}
export CCACHE_BASEDIR=$PWD
# shellcheck source=scripts/build-flags.sh
source scripts/build-flags.sh
# CMake reads CXXFLAGS only when a folder is first configured: a folder made with other flags
# would give packages without Debian's hardening.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_CXX_FLAGS:STRING=$CXXFLAGS" "$build/CMakeCache.txt"; then
  echo "package: $build was configured with other compiler flags than scripts/build-flags.sh's; remove it or name another folder" >&2
  exit 1
fi
options=(-DCMAKE_BUILD_TYPE="$kelvarin_build_type" -DCMAKE_INSTALL_PREFIX=/usr
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DKELVARIN_VERSION_OVERRIDE="${KELVARIN_VERSION_OVERRIDE:-}")
[ -f "$build/CMakeCache.txt" ] || options+=(-DKELVARIN_TESTS=OFF)
cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kelvarin_packaged
rm -f "$build"/kelvarin*_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
for name in kelvarin kelvarin-desktop kelvarin-fleet; do
  ls "$PWD/$build/${name}_"*_amd64.deb
done
