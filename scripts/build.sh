#!/usr/bin/env bash
# Installs what is missing and builds into build/ (ccache, Ninja).
# BUILD_DIR and CMAKE_ARGS choose another tree, e.g. the sanitized one.
#
#   scripts/build.sh          everything: programs, tests, tools
#   scripts/build.sh --apps   only the shipped programs and their assets
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${1:-}" = "--apps" ]; then
  targets=(--target apps)
fi
scripts/install-deps.sh
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
