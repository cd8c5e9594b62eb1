#!/usr/bin/env bash
# Prints the Homebrew cask of a release's universal Mac zip, for a tap to carry:
#
#   bash scripts/homebrew-cask.sh <version> <download address> <zip>
#
# The download address is where the zip is published under its own name (a
# GitHub release's); the zip's name is Tarn-Preview-Setup-<version>.zip.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: homebrew-cask.sh <version> <download address> <zip>" >&2
  exit 1
fi
version=$1
address=$2
zip=$3
if [ "$(basename "$zip")" != "Tarn-Preview-Setup-$version.zip" ] || [ ! -f "$zip" ]; then
  echo "$zip: no file named Tarn-Preview-Setup-$version.zip" >&2
  exit 1
fi

cat <<CASK
cask "tarn-preview-setup" do
  version "$version"
  sha256 "$(sha256sum "$zip" | cut -d' ' -f1)"

  url "$address/Tarn-Preview-Setup-#{version}.zip"
  name "Tarn Preview Setup"
  desc "Sets up the Tarn Beta browser extension"
  homepage "https://beta.tarnworks.com/"

  depends_on macos: ">= :ventura"

  app "Tarn Preview Setup.app"
end
CASK
