#!/usr/bin/env bash
# The macOS check against a mutant: a copy of the tree with a new folder of
# tests, one of which macOS cannot compile (epoll is Linux's). The check must
# find the folder through the build alone and fail on that file for both
# architectures. Only the new folder is compiled, to keep it short.
set -euo pipefail
cd "$(dirname "$0")/.."

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# The working tree as it is, changes and new files included.
git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null |
  tar -xf - -C "$copy"
# A folder of its own at the top, which only the build knows of.
mkdir "$copy/mutant"
printf '%s\n' 'if(BUILD_TESTING)' '  add_subdirectory(mutant)' 'endif()' >>"$copy/CMakeLists.txt"
echo 'tarn_add_gtests(mutant ${CMAKE_CURRENT_SOURCE_DIR} LIBRARIES tarn_test_support)' >"$copy/mutant/CMakeLists.txt"
printf '%s\n' '#include <gtest/gtest.h>' '#include <sys/epoll.h>' \
  'TEST(Events, Poll) { EXPECT_GE(epoll_create1(0), 0); }' >"$copy/mutant/events_test.cc"

status=0
TARN_CHECK_ONLY='^mutant/' bash "$copy/scripts/check-macos.sh" >"$copy/log" 2>&1 || status=$?
# The build listed that one test, and both architectures refused it.
if [ "$status" -eq 0 ] || ! grep -q '^macOS compile check: 0 of 2 compiles passed ' "$copy/log" ||
  ! grep -qE '^FAILED [^ ]+ mutant/events_test\.cc$' "$copy/log"; then
  cat "$copy/log"
  echo "FAILED the macOS check with a new folder whose test macOS cannot compile: exit status $status," \
    "and not that test alone failing for both architectures"
  exit 1
fi
echo "macOS check mutant: a new folder's test that macOS cannot compile failed the check for both architectures"
