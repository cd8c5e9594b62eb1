#!/usr/bin/env bash
# Prints the Homebrew cask of a release's Mac zips, for a tap to carry:
#
#   bash scripts/homebrew-cask.sh <version> <download address> <arm64 zip> <x86_64 zip>
#
# The download address is where the zips are published under their own names
# (a GitHub release's); each zip's name is Tarn-Preview-Setup-<version>-<arch>.zip.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: homebrew-cask.sh <version> <download address> <arm64 zip> <x86_64 zip>" >&2
  exit 1
fi
version=$1
address=$2
for pair in "arm64 $3" "x86_64 $4"; do
  arch=${pair%% *}
  zip=${pair#* }
  if [ "$(basename "$zip")" != "Tarn-Preview-Setup-$version-$arch.zip" ] || [ ! -f "$zip" ]; then
    echo "$zip: no file named Tarn-Preview-Setup-$version-$arch.zip" >&2
    exit 1
  fi
done
sha() { sha256sum "$1" | cut -d' ' -f1; }

cat <<EOF
cask "tarn-preview-setup" do
  arch arm: "arm64", intel: "x86_64"

  version "$version"
  sha256 arm:   "$(sha "$3")",
         intel: "$(sha "$4")"

  url "$address/Tarn-Preview-Setup-#{version}-#{arch}.zip"
  name "Tarn Preview Setup"
  desc "Sets up the Tarn Beta browser extension"
  homepage "https://beta.tarnworks.com/"

  depends_on macos: ">= :ventura"

  app "Tarn Preview Setup.app"
end
EOF
