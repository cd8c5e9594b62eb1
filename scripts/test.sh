#!/usr/bin/env bash
# Builds and runs every test: plain (dev preset), then under ASan + UBSan, then
# the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for preset in dev asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

if [ -f fuzz/run.sh ]; then
  bash fuzz/run.sh
fi
