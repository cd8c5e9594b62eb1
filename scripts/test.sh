#!/usr/bin/env bash
# Builds and runs every test: the format and macOS compile checks and the scripts' own tests, plain (dev preset), then
# the macOS sources with the tests a Mac runs (mac-on-linux preset, against tests/mac_standin), then
# under ASan + UBSan, then the shipping path with the Debian package, then the whole fuzz preset, ClusterFuzzLite's build
# script and the fuzz targets for a bounded time; beside all that, from the start, the shipping path on fresh Debian 12
# and 13 systems. Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
passed=0
failed=0
# Each step's time, for the slow ones to show in a CI log.
mark=$SECONDS
took() {
  echo "time: $1 took $((SECONDS - mark)) s"
  mark=$SECONDS
}

# The style is checked by the machine, not kept by hand.
if ! git ls-files -z '*.c' '*.cc' '*.h' '*.mm' | xargs -0 clang-format-19 --dry-run -Werror; then
  echo "tests: 0 passed, 1 failed"
  exit 1
fi

# Fresh Debian systems (tests/package/fresh_systems.py): the release job's deb
# steps, its package on Debian 12 and 13, the README's first command on
# Debian 13, each in a root of its own. They wait mostly for downloads and the
# package manager, so they run beside everything else and are joined at the end;
# with half an hour to spare, they leave the processors to the rest first.
fresh_log=$(mktemp)
nice -n 10 python3 -u tests/package/fresh_systems.py build/fresh-roots >"$fresh_log" 2>&1 &
fresh_pid=$!
# Stopped early, they end their processes and remove their roots.
trap 'if [ -n "$fresh_pid" ]; then kill -TERM "$fresh_pid" 2>/dev/null; wait "$fresh_pid" || true; fi; rm -f "$fresh_log"' EXIT

# A few minutes of compiling for macOS first, so that a macOS fault stops the run
# before the long builds.
if ! bash scripts/check-macos.sh; then
  echo "tests: 0 passed, 1 failed"
  exit 1
fi
took "the macOS check"
# The scripts themselves: the macOS check fails on a new folder's test that
# macOS cannot compile, the install steps work in an empty home folder, and a
# fresh root leaves nothing behind, or is skipped saying why.
for script_test in scripts/check_macos_test.sh scripts/empty_home_test.sh scripts/fresh_root_test.sh; do
  if ! bash "$script_test"; then
    echo "tests: $passed passed, 1 failed"
    exit 1
  fi
  passed=$((passed + 1))
done
took "the scripts' tests"

# run_ctest <preset> [<wrapper>...]: the preset's tests, through the
# wrapper when given, counted into the summary; stops the run on a failure.
run_ctest() {
  local preset=$1
  shift
  log=$(mktemp)
  status=0
  "$@" ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" || status=$?
  # "100% tests passed, 0 tests failed out of 573"
  if summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1); then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "tests: $passed passed, $failed failed"
    exit "$status"
  fi
}

for preset in dev mac-on-linux asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  run_ctest "$preset"
  took "the $preset preset"
  # The dev tests again as GitHub's `container:` job has them: root without
  # CAP_SYS_ADMIN, where what needs a namespace or a mount skips, saying why.
  if [ "$preset" = dev ]; then
    if [ "$(id -u)" -eq 0 ]; then
      run_ctest dev bash scripts/as-container.sh
      took "the dev preset with a container's capabilities"
    else
      echo "skipped: the dev preset with a container's capabilities needs root to drop them"
    fi
  fi
done

# The shipping path: releases signed with a key made in the test, the Debian
# package from a release build given only the public values and the published
# release (checked by lintian and appstreamcli), then installed, run through
# the first installation under Xvfb, updated from nginx and removed again.
if python3 tests/package/package_test.py build/dev build/package/screenshots; then
  passed=$((passed + 1))
  took "the shipping path"
else
  echo "tests: $passed passed, $((failed + 1)) failed"
  exit 1
fi

# The fuzz preset as a whole under clang: everything, not only the targets
# that fuzz/run.sh needs, so that no code builds with g++ alone.
if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; then
  passed=$((passed + 1))
  took "the fuzz preset"
else
  echo "tests: $passed passed, $((failed + 1)) failed"
  exit 1
fi

# ClusterFuzzLite's build script, run as its builder runs it, with clang 19:
# every target lands with its seeds, dictionary and options, and runs.
if bash fuzz/check_clusterfuzzlite.sh; then
  passed=$((passed + 1))
  took "ClusterFuzzLite's build"
else
  echo "tests: $passed passed, $((failed + 1)) failed"
  exit 1
fi

if [ -f fuzz/run.sh ]; then
  bash fuzz/run.sh
  took "the fuzzers"
fi

# "fresh systems: 3 passed, 1 failed, 0 skipped"; a skip says why in the log.
wait "$fresh_pid" || true
fresh_pid=
took "waiting for the fresh systems"
cat "$fresh_log"
skipped=0
if summary=$(grep -E '^fresh systems: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$fresh_log" | tail -n 1); then
  read -r fresh_passed fresh_failed fresh_skipped < <(sed -E 's/[^0-9]+/ /g' <<<"$summary")
  passed=$((passed + fresh_passed))
  failed=$((failed + fresh_failed))
  skipped=$fresh_skipped
else
  failed=$((failed + 1))
fi
echo "time: the tests took $SECONDS s"
echo "tests: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")"
[ "$failed" -eq 0 ]
