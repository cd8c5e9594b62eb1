#!/usr/bin/env bash
# A fresh Debian system of a given release, as a tester's machine or the
# workflows' debian containers start: `debootstrap --variant=minbase` from
# this machine's Debian archive, with its suites (updates, security) for that
# release, an unprivileged user "tester" (uid 1000) and nothing else.
#
#   bash scripts/fresh-root.sh <release> <command> [args...]   a root, the command in it as root, the root removed
#   bash scripts/fresh-root.sh check                 whether this machine can make roots (else exit 77, saying why)
#   bash scripts/fresh-root.sh make <release>        makes a root and prints its folder
#   bash scripts/fresh-root.sh run [--user] <root> <command> [args...]
#                                                    runs a command in it, as root or as "tester"
#   bash scripts/fresh-root.sh remove <root>         removes it again
#
# Each run has a mount and PID namespace of its own: /proc, /dev and /sys are
# mounted in the root only for that run, and every process it leaves behind
# ends with it, so nothing of a root stays mounted on the machine. The
# environment is only PATH, HOME, USER and LOGNAME (and LANG=C.UTF-8), as
# in a fresh login.
#
# Where the machine cannot make a root (not root, no debootstrap or chroot,
# no mount namespace, no Debian archive in its sources) the script says so
# and exits with 77, the status that means "skipped".
#
# The downloads stay for the next run in TARN_FRESH_ROOT_CACHE, by default
# /var/cache/tarn-fresh-roots, outside any home folder: CI runs with an
# empty HOME each time. It holds debootstrap's tarball of each release
# (made again after a week, so that a root has its release's current base)
# and the packages apt-get downloaded in the roots, which each new root of
# that release finds in its own archive folder (hard links, so that roots
# made side by side never share apt's lock). The roots are made there too;
# each belongs to the process that made it (the caller of `make`, or
# TARN_FRESH_ROOT_MAKER), and once that has ended the next `make` removes it.
set -euo pipefail
cache=${TARN_FRESH_ROOT_CACHE:-/var/cache/tarn-fresh-roots}
skipped=77

skip() {
  echo "fresh-root: skipped: $*" >&2
  exit "$skipped"
}

# Says why this machine cannot make a root, or nothing.
unable() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: debootstrap and chroot need root"
  elif ! command -v debootstrap >/dev/null; then
    echo "no debootstrap (apt-get install debootstrap)"
  elif ! command -v chroot >/dev/null || ! command -v unshare >/dev/null; then
    echo "no chroot or unshare"
  elif ! unshare --mount --pid --fork true 2>/dev/null; then
    echo "no mount and PID namespace of our own (no CAP_SYS_ADMIN, as in a default container)"
  elif [ -z "$(archive)" ]; then
    echo "no Debian archive for $(codename) in /etc/apt/sources.list or /etc/apt/sources.list.d"
  fi
}

codename() { sed -n 's/^VERSION_CODENAME=//p' /etc/os-release; }

# This machine's enabled Debian suites, one "URI SUITE COMPONENTS... | SIGNED-BY" a line, from
# sources.list's one-line entries and the deb822 .sources files; only suites of this machine's release.
archive() {
  local release
  release=$(codename)
  [ -n "$release" ] && grep -qx 'ID=debian' /etc/os-release || return 0
  {
    { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
      awk '$1 == "deb" {
             signed = ""; i = 2
             if ($2 ~ /^\[/) {
               options = ""
               for (; i <= NF; i++) { options = options " " $i; if ($i ~ /\]$/) break }
               i++
               if (match(options, /signed-by=[^] ]+/)) signed = substr(options, RSTART + 10, RLENGTH - 10)
             }
             line = $i; for (j = i + 1; j <= NF; j++) line = line " " $j
             print line " | " signed }'
    for sources in /etc/apt/sources.list.d/*.sources; do
      [ -f "$sources" ] || continue
      awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no") { n = split(uris, u, " "); m = split(suites, s, " ");
             for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i] " " s[j] " " components " | " signed }
             types = uris = suites = components = signed = enabled = "" }
           /^[ \t]*$/ { flush(); next } /^#/ { next }
           { key = tolower($1); sub(/^[^:]*:[ \t]*/, ""); sub(/[ \t]+$/, "") }
           key == "types:" { types = $0 } key == "uris:" { uris = $0 } key == "suites:" { suites = $0 }
           key == "components:" { components = $0 } key == "signed-by:" { signed = $0 } key == "enabled:" { enabled = tolower($0) }
           END { flush() }' "$sources"
    done
  } | awk -v release="$release" '$2 == release || index($2, release "-") == 1'
}

# The root's own sources: this machine's suites, renamed for `release`.
root_sources() {
  local release=$1 host
  host=$(codename)
  archive | while read -r uri suite rest; do
    components=${rest%% |*}
    signed=${rest##*| }
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$release${suite#"$host"}" "$components"
    if [ -n "$signed" ]; then printf 'Signed-By: %s\n' "$signed"; fi
    echo
  done
}

# debootstrap's download of a release, made once a week; two roots made at
# once wait for one download.
base_tarball() {
  local release=$1 mirror=$2 tarball
  tarball=$cache/base/$release-$(dpkg --print-architecture).tar.gz
  mkdir -p "$cache/base"
  (
    flock 9
    if [ -z "$(find "$tarball" -mtime -7 2>/dev/null)" ]; then
      work=$(mktemp -d "$cache/base/.$release.XXXXXX")
      trap 'rm -rf --one-file-system "$work"' EXIT
      debootstrap --variant=minbase --make-tarball="$work/base.tar.gz" "$release" "$work/root" "$mirror" >"$work/log" 2>&1 ||
        { cat "$work/log" >&2; exit 1; }
      mv "$work/base.tar.gz" "$tarball"
    fi
  ) 9>"$cache/base/$release.lock"
  echo "$tarball"
}

# Who made a root: a process id and its start time, so that a reused id does not count.
process_mark() { echo "$1 $(cut -d' ' -f22 "/proc/$1/stat" 2>/dev/null)"; }

# Roots whose maker is gone (a killed run) go before a new one is made.
remove_orphans() {
  local root
  for root in "$cache"/roots/*/; do
    [ -f "$root.maker" ] || continue
    read -r pid _ <"$root.maker"
    if [ "$(process_mark "$pid")" != "$(cat "$root.maker")" ]; then remove "${root%/}"; fi
  done
}

make_root() {
  local release=$1 reason mirror tarball root apt
  reason=$(unable)
  if [ -n "$reason" ]; then skip "$reason"; fi
  if [ ! -f "/usr/share/debootstrap/scripts/$release" ]; then skip "this debootstrap does not know $release"; fi
  mirror=$(archive | awk -v release="$(codename)" '$2 == release { print $1; exit }')
  mkdir -p "$cache/roots"
  remove_orphans
  tarball=$(base_tarball "$release" "$mirror")
  root=$(mktemp -d "$cache/roots/$release.XXXXXX")
  chmod 0755 "$root"
  process_mark "${TARN_FRESH_ROOT_MAKER:-$PPID}" >"$root/.maker"
  if ! debootstrap --variant=minbase --unpack-tarball="$tarball" "$release" "$root" "$mirror" >"$root/.debootstrap.log" 2>&1; then
    cat "$root/.debootstrap.log" >&2
    remove "$root"
    exit 1
  fi
  # debootstrap leaves the base system's packages behind, which the tarball holds already.
  rm "$root/.debootstrap.log" "$root/etc/apt/sources.list" "$root"/var/cache/apt/archives/*.deb
  root_sources "$release" >"$root/etc/apt/sources.list.d/debian.sources"
  # As a container has them: the machine's name service files.
  for file in hosts resolv.conf; do
    if [ -e "/etc/$file" ]; then cp -L "/etc/$file" "$root/etc/$file"; fi
  done
  chroot "$root" useradd --create-home --shell /bin/bash --uid 1000 tester
  apt=$cache/apt/$release-$(dpkg --print-architecture)
  mkdir -p "$apt"
  find "$apt" -maxdepth 1 -name '*.deb' -exec ln -t "$root/var/cache/apt/archives" {} +
  echo "$root"
}

run_in() {
  local user=false
  if [ "${1:-}" = --user ]; then
    user=true
    shift
  fi
  local root=$1
  shift
  [ -f "$root/.maker" ] || { echo "fresh-root: $root is no root made by this script" >&2; exit 2; }
  local as=()
  if "$user"; then
    as=(setpriv --reuid=1000 --regid=1000 --init-groups env -i HOME=/home/tester USER=tester LOGNAME=tester)
  else
    as=(env -i HOME=/root USER=root LOGNAME=root)
  fi
  # --kill-child: when this run is killed, so is everything in its namespace.
  exec unshare --mount --pid --kill-child --propagation private bash -c '
    set -e
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    exec chroot "$root" "$@"' _ "$root" "${as[@]}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 "$@"
}

remove() {
  local root=$1 apt deb
  [ -f "$root/.maker" ] || { echo "fresh-root: $root is no root made by this script" >&2; exit 2; }
  if grep -qF " $root/" /proc/self/mountinfo; then
    echo "fresh-root: something is still mounted in $root; not removing it" >&2
    exit 1
  fi
  # What apt-get downloaded stays for the next root of this release.
  apt=$cache/apt/$(basename "$root" | cut -d. -f1)-$(dpkg --print-architecture)
  mkdir -p "$apt"
  for deb in "$root"/var/cache/apt/archives/*.deb; do
    if [ -f "$deb" ] && [ ! -e "$apt/${deb##*/}" ]; then ln "$deb" "$apt/" 2>/dev/null || true; fi
  done
  rm -rf --one-file-system "$root"
}

case "${1:-}" in
  check)
    reason=$(unable)
    if [ -n "$reason" ]; then skip "$reason"; fi
    ;;
  make) make_root "$2" ;;
  run)
    shift
    run_in "$@"
    ;;
  remove) remove "$2" ;;
  "" | -*)
    echo "usage: fresh-root.sh <release> <command> [args...] | check | make <release> | run [--user] <root> <command...> | remove <root>" >&2
    exit 2
    ;;
  *)
    release=$1
    shift
    export TARN_FRESH_ROOT_MAKER=$$
    root=$(make_root "$release") || exit $?
    trap 'remove "$root"' EXIT
    trap 'exit 130' INT TERM
    (run_in "$root" "$@")
    ;;
esac
