#!/usr/bin/env bash
# Builds and tests the station under sanitizers, one variant after the other:
#   build-asan  gcc, AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer: every test
#   build-tsan  clang, ThreadSanitizer: the tests with "http" in their name (the HTTP server
#               and the hand-over of its requests to the main thread), but for the end-to-end
#               ones, whose server runs in a process of its own
# Suppressions live in .ci/ and cover only frames inside Qt and the system's libraries.
#   KELVARIN_SANITIZERS="asan tsan"   the variants to run (both by default)
#   KELVARIN_SANITIZER_JOBS           compile jobs (all cores); the tests run on half as many
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh tests sanitizers || exit 1
export CCACHE_BASEDIR=$PWD
variants=${KELVARIN_SANITIZERS:-asan tsan}
jobs=${KELVARIN_SANITIZER_JOBS:-$(nproc)}
# Instrumented tests are slower; fewer at once keep their time-outs honest.
test_jobs=$((jobs / 2 > 2 ? jobs / 2 : 2))
ci=$PWD/.ci

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:print_stacktrace=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$ci/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$ci/ubsan.supp"
# The suppressions name functions, so the reports must be symbolized.
symbolizer=$(command -v llvm-symbolizer || true)
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ci/tsan.supp:print_suppressions=0:external_symbolizer_path=$symbolizer"

seconds() { date +%s; }
failed=0

if [[ " $variants " == *" asan "* ]]; then
  start=$(seconds)
  echo "== address,undefined (gcc) in build-asan"
  if cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DKELVARIN_SANITIZE=address,undefined >/dev/null &&
     cmake --build build-asan --parallel $jobs; then
    built=$(seconds)
    (cd build-asan && ctest --output-on-failure --parallel $test_jobs) || failed=1
    echo "asan: build $((built - start)) s, tests $(($(seconds) - built)) s"
  else
    echo "asan: build failed"
    failed=1
  fi
fi

if [[ " $variants " == *" tsan "* ]]; then
  start=$(seconds)
  echo "== thread (clang) in build-tsan"
  if cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DCMAKE_CXX_COMPILER=clang++ -DKELVARIN_SANITIZE=thread >/dev/null; then
    # Only what the HTTP tests need: test "kind.name" is built by target "kind_name".
    mapfile -t targets < <(cd build-tsan && ctest -N -R http -LE e2e |
      sed -nE 's/^ *Test +#[0-9]+: ([a-z0-9]+)\.(.*)$/\1_\2/p')
    if [ ${#targets[@]} -gt 0 ] && cmake --build build-tsan --parallel $jobs --target "${targets[@]}"; then
      built=$(seconds)
      (cd build-tsan && ctest --output-on-failure --parallel $test_jobs -R http -LE e2e) || failed=1
      echo "tsan: build $((built - start)) s, tests $(($(seconds) - built)) s"
    else
      echo "tsan: build failed"
      failed=1
    fi
  else
    echo "tsan: configure failed"
    failed=1
  fi
fi
exit $failed
