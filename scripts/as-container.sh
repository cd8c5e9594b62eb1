#!/usr/bin/env bash
# Runs a command as root with only the capabilities that a default container
# has, as GitHub's `container:` jobs run (no CAP_SYS_ADMIN, so no mount
# namespaces, no mounts):
#
#   bash scripts/as-container.sh COMMAND [ARG...]
#
# The list is Docker's default set (moby's oci/caps/defaults.go); every other
# capability is dropped from the bounding set, which limits what the command
# and everything it starts can hold.
set -euo pipefail
if [ "$(id -u)" -ne 0 ] || ! command -v capsh >/dev/null; then
  echo "as-container: needs root and capsh (libcap2-bin) to drop capabilities" >&2
  exit 2
fi
container_caps=(
  cap_chown cap_dac_override cap_fsetid cap_fowner cap_mknod cap_net_raw cap_setgid cap_setuid
  cap_setfcap cap_setpcap cap_net_bind_service cap_sys_chroot cap_kill cap_audit_write
)
held=$(capsh --print | sed -n 's/^Bounding set =//p' | tr ',' '\n')
# Already in a container, nothing is left to drop (and grep finds no line).
drop=$({ grep -vxF -f <(printf '%s\n' "${container_caps[@]}") <<<"$held" || true; } | paste -sd, -)
if [ -z "$drop" ]; then exec "$@"; fi
exec capsh --drop="$drop" -- -c 'exec "$@"' as-container "$@"
