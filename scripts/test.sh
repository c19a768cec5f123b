#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh tests
build=${KELVARIN_BUILD_DIR:-build}
# shellcheck source=scripts/build-flags.sh
source scripts/build-flags.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$kelvarin_build_type"
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)"
