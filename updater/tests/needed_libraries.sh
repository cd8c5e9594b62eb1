#!/bin/sh
# needed_libraries.sh PROGRAM PATTERN: fails when PROGRAM names a shared
# library (ELF NEEDED entry) that the extended regular expression PATTERN
# does not match as a whole.
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
if [ -z "$needed" ]; then
  echo "no shared libraries read from $1"
  exit 1
fi
others=$(printf '%s\n' "$needed" | grep -Evx "$2" || true)
if [ -n "$others" ]; then
  echo "$1 needs libraries besides the C library's:" $others
  exit 1
fi
echo "$1 needs:" $needed
