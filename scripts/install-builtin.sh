#!/usr/bin/env bash
# Builds the release programs and installs the built-in release for this user;
# prints the extension folder to load into the browser.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release -j "$(nproc)"
./build/release/updater/tarn-updater --install
