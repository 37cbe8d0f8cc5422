#!/usr/bin/env bash
# Installs, builds and runs every test through ctest. Tests that need real
# servers start them through CTest fixtures; GUI tests run offscreen or under
# a virtual X server.
#
# --sanitize: the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/; any report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  shift
  export BUILD_DIR=build-asan CMAKE_ARGS="-DMAILCLIENT_SANITIZE=ON"
  # Leaks are looked for by the fuzz runs, input by input; at exit the
  # toolkit's caches would drown them.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
BUILD_DIR=${BUILD_DIR:-build}
scripts/build.sh
cd "$BUILD_DIR"
exec xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$(nproc)" "$@"
