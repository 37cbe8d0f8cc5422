#!/usr/bin/env bash
# Installs, builds and runs every test through ctest. Tests that need real
# servers start them through CTest fixtures; GUI tests run offscreen or under
# a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
exec xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$(nproc)" "$@"
