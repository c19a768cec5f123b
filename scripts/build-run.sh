# Sourced by run.sh and run-fleet.sh: the folder the programs to run are built in, and
# build_to_run TARGET..., which builds them there with a line per step. That folder has no
# tests and is a unity build (each library's sources compiled a few at a time as one unit):
# a newcomer's first build takes about two fifths of the compiler time of the test build.
#   KELVARIN_RUN_BUILD_DIR   the build folder (build-run)
build=${KELVARIN_RUN_BUILD_DIR:-build-run}
build_to_run() {
  echo "run: configuring the build in $build/"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
    -DKELVARIN_TESTS=OFF >/dev/null
  echo "run: building $* (a few minutes the first time, seconds after)"
  cmake --build "$build" --parallel "$(nproc)" --target "$@" | awk -f scripts/build-progress.awk
}
