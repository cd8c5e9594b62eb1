#!/usr/bin/env bash
# scripts/fresh-root.sh keeps nothing of a root on the machine, and where it
# cannot make one it skips, saying why, instead of failing or passing:
# - a command's status comes back, and once it ends its root is gone, nothing
#   of it is mounted and no process it left behind runs;
# - as a user that is not root, and without CAP_SYS_ADMIN (as in GitHub's
#   container), every fresh system of the test command is skipped with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "FAILED scripts/fresh-root.sh: $*"
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
reason=$(bash scripts/fresh-root.sh check 2>&1) || status=$?
if [ "$status" -eq 77 ]; then
  echo "fresh root: skipped the root's own checks: $reason"
else
  [ "$status" -eq 0 ] || fail "check ended with status $status: $reason"
  log=$scratch/log
  status=0
  # A process left behind, the root's user, then a failure.
  mark=fresh-root-test-$$
  bash scripts/fresh-root.sh bookworm bash -c "touch /$mark; sleep 601.5 & echo \"user \$(id -u tester)\"; exit 3" \
    >"$log" 2>&1 || status=$?
  [ "$status" -eq 3 ] || fail "the command's status 3 came back as $status: $(cat "$log")"
  grep -qx 'user 1000' "$log" || fail "no user tester (1000) in the root: $(cat "$log")"
  # Other runs' roots may be there at the same time.
  leftover=$(ls -d "${TARN_FRESH_ROOT_CACHE:-/var/cache/tarn-fresh-roots}"/roots/*/"$mark" 2>/dev/null || true)
  [ -z "$leftover" ] || fail "the root is left behind: $leftover"
  if grep -qF "${TARN_FRESH_ROOT_CACHE:-/var/cache/tarn-fresh-roots}/roots/" /proc/self/mountinfo; then
    fail "a root's mount is left on the machine"
  fi
  for cmdline in /proc/[0-9]*/cmdline; do
    if [ "$( { tr '\0' ' ' <"$cmdline"; } 2>/dev/null)" = "sleep 601.5 " ]; then fail "a process of the root still runs: $cmdline"; fi
  done
fi

# Where it cannot make roots.
status=0
out=$(setpriv --reuid=65534 --regid=65534 --clear-groups bash scripts/fresh-root.sh bookworm true 2>&1) || status=$?
[ "$status" -eq 77 ] && grep -q '^fresh-root: skipped: not root' <<<"$out" || fail "as nobody: status $status, $out"
if command -v capsh >/dev/null && [ "$(id -u)" -eq 0 ]; then
  status=0
  out=$(bash scripts/as-container.sh python3 tests/package/fresh_systems.py "$scratch/fresh" 2>&1) || status=$?
  [ "$status" -eq 77 ] || fail "without CAP_SYS_ADMIN the fresh systems ended with status $status: $out"
  [ "$(grep -c '^fresh systems: SKIPPED .*: fresh-root: skipped: no mount and PID namespace' <<<"$out")" -eq 4 ] &&
    grep -qx 'fresh systems: 0 passed, 0 failed, 4 skipped' <<<"$out" || fail "without CAP_SYS_ADMIN: $out"
fi
echo "fresh root: a root's command and status, nothing left of it; skipped, saying why, where roots cannot be made"
