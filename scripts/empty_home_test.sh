#!/usr/bin/env bash
# The install steps in a home folder that has nothing yet, as on a fresh
# machine: HOME and XDG_CACHE_HOME name two new empty folders, and the macOS
# check's tools must land in the cache folder, which the step makes itself.
# npm's download cache is the caller's, so that the test downloads nothing
# twice (nor asks the registry again); zig's libc++ is left to the first link (TARN_CHECK_PROBE=skip).
set -euo pipefail
cd "$(dirname "$0")/.."

npm_cache=$(npm config get cache)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home" "$scratch/cache"
status=0
env -u TARN_TOOLS_DIR HOME="$scratch/home" XDG_CACHE_HOME="$scratch/cache" npm_config_cache="$npm_cache" npm_config_prefer_offline=true \
  TARN_CHECK_PROBE=skip bash scripts/check-macos.sh --install >"$scratch/log" 2>&1 || status=$?
tools="$scratch/cache/tarn/macos-check"
if [ "$status" -ne 0 ] || [ -z "$(ls -A "$tools" 2>/dev/null)" ] || [ -n "$(ls -A "$scratch/home")" ]; then
  cat "$scratch/log"
  echo "FAILED scripts/check-macos.sh --install with an empty HOME and XDG_CACHE_HOME: exit status $status;" \
    "in $tools: $(ls -A "$tools" 2>/dev/null | tr '\n' ' '); in HOME: $(ls -A "$scratch/home" | tr '\n' ' ')"
  exit 1
fi
echo "empty home: the macOS check's tools installed into XDG_CACHE_HOME ($(ls -A "$tools" | tr '\n' ' '))"
