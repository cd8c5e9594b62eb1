#!/usr/bin/env bash
# Installs on a fresh Debian machine what building and installing need, and
# with --tests also what the test command (scripts/test.sh) needs.
#
#   bash scripts/install-deps.sh           the compiler, CMake and the libraries the updater links
#   bash scripts/install-deps.sh --app     those, and GTK 3 and WebKitGTK 4.1 for the setup app
#   bash scripts/install-deps.sh --tests   all that, and the tests' own tools: clang and libc++,
#                                          the macOS check's toolchain, nginx, Chromium,
#                                          Xvfb, lintian, debootstrap, playwright-core, ...
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
here=$(cd "$(dirname "$0")/.." && pwd)

# The updater and the release tool. Without their recommendations: these are
# what a first installation waits for.
build_packages=(
  cmake ninja-build g++ pkg-config openssl
  libcurl4-openssl-dev libssl-dev libzip-dev libunistring-dev
)
# The setup app's GTK shell, its icons and the Debian package: hundreds of
# packages, most of a fresh machine's wait.
app_packages=(libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin)
# The test command's own: GoogleTest, the stand-in's property lists, the
# fuzzers' clang, the format check, nginx, the browser, the window tests and
# the Debian package's checks.
test_packages=(
  git coreutils libgtest-dev libgmock-dev libxml2-dev
  clang-19 libclang-rt-19-dev clang-format-19 llvm-19 libc++-19-dev libc++abi-19-dev
  nginx-light python3 python3-yaml zip unzip locales
  xvfb xdotool x11-utils imagemagick dbus-x11 at-spi2-core
  chromium
  lintian desktop-file-utils appstream ca-certificates debootstrap
)

case "${1:-}" in
  "") app=false tests=false ;;
  --app) app=true tests=false ;;
  --tests) app=true tests=true ;;
  *)
    echo "usage: bash scripts/install-deps.sh [--app | --tests]" >&2
    exit 2
    ;;
esac

sudo_if_needed apt-get update -qq
sudo_if_needed apt-get install -y -qq --no-install-recommends "${build_packages[@]}"
if "$app"; then sudo_if_needed apt-get install -y -qq "${app_packages[@]}"; fi
if ! "$tests"; then exit 0; fi

sudo_if_needed apt-get install -y -qq "${test_packages[@]}"
# node and npm come with the machine; Debian's npm conflicts with that build.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo_if_needed apt-get install -y -qq nodejs npm
fi
# Browser tests drive Debian's chromium through playwright-core.
if [ -f "$here/tests/browser/package.json" ]; then
  (cd "$here/tests/browser" && npm ci --no-audit --no-fund --silent)
fi
# The macOS check's toolchain (zig's clang with the macOS SDK headers, and
# libc++ 19's headers for the availability pass) and the workflow validator,
# pinned, into a cache folder.
bash "$here/scripts/check-macos.sh" --install
