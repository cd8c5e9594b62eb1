#!/usr/bin/env bash
# Builds the release updater and installs its built-in release for this user;
# prints the extension folder to load into the browser. The setup app is not
# needed for that, so neither are GTK and WebKitGTK (install-deps.sh --app).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset updater
cmake --build --preset updater -j "$(nproc)"
./build/updater/updater/tarn-updater --install
