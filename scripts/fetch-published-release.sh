#!/usr/bin/env bash
# Downloads the release that the update server publishes, as clients fetch it
# (HTTPS only, no redirect), into a folder for a build that carries it:
#
#   bash scripts/fetch-published-release.sh <host> <folder>     then TARN_BUILTIN_RELEASE=<folder>
#
# Nothing is checked here: the build checks the pair against its release
# key, extension key and version, with the updater's own code.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: fetch-published-release.sh <host> <folder>" >&2
  exit 1
fi
host=$1
folder=$2
mkdir -p "$folder"
for name in beta-update.json tarn-beta-update.zip; do
  curl --fail --silent --show-error --proto '=https' --max-redirs 0 --output "$folder/$name" \
    "https://$host/downloads/$name"
done
