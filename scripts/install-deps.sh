#!/usr/bin/env bash
# Installs on a fresh Debian machine what building and installing need, and
# with --tests also what the test command (scripts/test.sh) needs.
#
#   bash scripts/install-deps.sh           the compiler, CMake and the libraries the updater links
#   bash scripts/install-deps.sh --app     those, and GTK 3 and WebKitGTK 4.1 for the setup app
#   bash scripts/install-deps.sh --package those, and what scripts/package-linux.sh runs besides the
#                                          build: dpkg-shlibdeps, strip, lintian, desktop-file-validate,
#                                          appstreamcli
#   bash scripts/install-deps.sh --tests   all that, and the tests' own tools: clang and libc++,
#                                          the macOS check's toolchain, nginx, Chromium,
#                                          Xvfb, debootstrap, playwright-core, ...
#
# After the mode, --print names the packages instead of installing them (the
# workflow check compares them with what the scripts of a job run).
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
# The Debian package's own tools and checks.
package_packages=(dpkg-dev binutils lintian desktop-file-utils appstream)
# The test command's own: GoogleTest, the stand-in's property lists, the
# fuzzers' clang, the format check, nginx, strace for the power cuts, the
# browser, the window tests and the Debian package's checks.
test_packages=(
  git coreutils libgtest-dev libgmock-dev libxml2-dev
  clang-19 libclang-rt-19-dev clang-format-19 llvm-19 libc++-19-dev libc++abi-19-dev
  nginx-light strace python3 python3-yaml zip unzip locales
  xvfb xdotool x11-utils imagemagick dbus-x11 at-spi2-core
  chromium ruby ca-certificates libcap2-bin debootstrap
)

case "${1:-}" in
  "" | --print) app=false package=false tests=false ;;
  --app) app=true package=false tests=false ;;
  --package) app=true package=true tests=false ;;
  --tests) app=true package=true tests=true ;;
  *)
    echo "usage: bash scripts/install-deps.sh [--app | --package | --tests] [--print]" >&2
    exit 2
    ;;
esac
print=false
if [ "${1:-}" = --print ] || [ "${2:-}" = --print ]; then print=true; fi
apt_install() {
  if "$print"; then
    printf '%s\n' "$@" | grep -v '^-'
  else
    sudo_if_needed apt-get install -y -qq "$@"
  fi
}

if ! "$print"; then sudo_if_needed apt-get update -qq; fi
apt_install --no-install-recommends "${build_packages[@]}"
if "$app"; then apt_install "${app_packages[@]}"; fi
if "$package"; then apt_install "${package_packages[@]}"; fi
if ! "$tests"; then exit 0; fi

apt_install "${test_packages[@]}"
if "$print"; then exit 0; fi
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
