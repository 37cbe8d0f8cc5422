#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) into build-fuzz/ and runs each for SECONDS (default 60) on its
# seeds and dictionary, then prints executions and crashes per target.
# Inputs found grow build-fuzz/corpus/<target>; crashing inputs land in
# build-fuzz/crashes/. Exits non-zero when any target crashed.
#
# --sanitize-tests: afterwards also the test suite under the sanitizers
# (scripts/test.sh --sanitize), which is too slow for CI.
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZE_TESTS=0
if [ "${1:-}" = "--sanitize-tests" ]; then
  SANITIZE_TESTS=1
  shift
fi
SECONDS_EACH=${1:-60}
JOBS=${JOBS:-2}
scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMAILCLIENT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$JOBS" --target fuzzers

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 QT_LOGGING_RULES='*=false'
# Whole allocation stacks: OpenSSL's once-per-process caches are allocated
# under pthread_once, which the suppressions name, but the fast unwinder
# stops inside libcrypto before it gets there.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}
mkdir -p build-fuzz/crashes build-fuzz/logs
failed=0
total=0
printf '%-28s %14s %8s\n' target executions crashes
while IFS=$'\t' read -r name binary dict seeds; do
  corpus=build-fuzz/corpus/$name
  log=build-fuzz/logs/$name.log
  mkdir -p "$corpus"
  set +e
  "$binary" -max_total_time="$SECONDS_EACH" -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$name-" "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs=${runs:-0}
  crashes=0
  [ "$rc" -ne 0 ] && crashes=1 && failed=1
  total=$((total + runs))
  printf '%-28s %14s %8s\n' "$name" "$runs" "$crashes"
  [ "$rc" -ne 0 ] && grep -m5 -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | sed 's/^/    /'
done < build-fuzz/fuzz-targets.tsv
printf '%-28s %14s\n' total "$total"
if [ "$SANITIZE_TESTS" = 1 ]; then
  scripts/test.sh --sanitize || failed=1
fi
exit $failed
