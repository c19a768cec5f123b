#!/usr/bin/env bash
# Installs what is needed, builds the station and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KELVARIN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARIN_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kelvarin
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running on the offscreen platform."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/src/kelvarin"
