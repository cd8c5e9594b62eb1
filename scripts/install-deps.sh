#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  cmake ninja-build g++ pkg-config openssl coreutils git
  libcurl4-openssl-dev libssl-dev libzip-dev libunistring-dev
  libgtest-dev libgmock-dev libxml2-dev
  clang-19 libclang-rt-19-dev clang-format-19 llvm-19 libc++-19-dev libc++abi-19-dev
  nginx-light python3 python3-yaml zip unzip locales
  libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin
  xvfb xdotool x11-utils imagemagick dbus-x11 at-spi2-core
  chromium
  lintian desktop-file-utils appstream ca-certificates
)
sudo_if_needed apt-get update -qq
sudo_if_needed apt-get install -y -qq "${packages[@]}"
# node and npm come with the machine; Debian's npm conflicts with that build.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo_if_needed apt-get install -y -qq nodejs npm
fi
# Browser tests drive Debian's chromium through playwright-core.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/tests/browser/package.json" ]; then
  (cd "$here/tests/browser" && npm ci --no-audit --no-fund --silent)
fi
# The macOS check's toolchain (zig's clang with the macOS SDK headers, and
# libc++ 19's headers for the availability pass) and the workflow validator,
# pinned, into a cache folder.
bash "$here/scripts/check-macos.sh" --install
