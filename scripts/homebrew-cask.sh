#!/usr/bin/env bash
# Prints the Homebrew cask of a release's universal Mac zip, for a tap to carry:
#
#   bash scripts/homebrew-cask.sh <version> <releases address> <zip>
#
# The releases address is where each tag's files are published, under
# <releases address>/v<version>/ (a GitHub repository's .../releases/download);
# the zip's name is Tarn-Preview-Setup-<version>.zip.
#
# Homebrew's Cask Cookbook (https://docs.brew.sh/Cask-Cookbook) says how each
# stanza below does what the app and its updater need:
# - app, target: a target that begins with ~ is expanded to the home folder
#   ("Renaming the target"; Cask::Artifact::Relocated#resolve_target). The app
#   copies itself into ~/Applications and runs from there unless it already
#   is there; installed there, it is one copy, the one the user runs, and the
#   one that brew upgrade replaces.
# - url: interpolates #{version} ("Stanza: version"), so that a new version
#   and sha256 are the only change; verified: because the download's host is
#   not the homepage's ("When url and homepage domains differ, add verified").
# - zap: "The form of the zap stanza follows the uninstall stanza", whose
#   script: runs a command. It runs the installed updater's --uninstall, which
#   removes only the host manifests that point to it, then the root, as a
#   tester's own uninstall does. brew refuses a script that does not exist,
#   and the root exists only once the app has installed, so sh runs it when
#   it is there.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: homebrew-cask.sh <version> <releases address> <zip>" >&2
  exit 1
fi
version=$1
address=${2%/}
zip=$3
if [ "$(basename "$zip")" != "Tarn-Preview-Setup-$version.zip" ] || [ ! -f "$zip" ]; then
  echo "$zip: no file named Tarn-Preview-Setup-$version.zip" >&2
  exit 1
fi
if [[ ! "$address" =~ ^https://([^/]+/[^/]+/[^/]+/) ]]; then
  echo "$address: not an https address of a repository's releases" >&2
  exit 1
fi
verified=${BASH_REMATCH[1]}

cat <<CASK
cask "tarn-preview-setup" do
  version "$version"
  sha256 "$(sha256sum "$zip" | cut -d' ' -f1)"

  url "$address/v#{version}/Tarn-Preview-Setup-#{version}.zip",
      verified: "$verified"
  name "Tarn Preview Setup"
  desc "Sets up the Tarn Beta browser extension"
  homepage "https://beta.tarnworks.com/"

  depends_on macos: ">= :ventura"

  # The app runs only from ~/Applications: installed there, it is not copied again.
  app "Tarn Preview Setup.app", target: "~/Applications/Tarn Preview Setup.app"

  zap script: {
    args:       [
      "-c",
      'u="\$HOME/Library/Application Support/Tarn Beta/tarn-updater"; ' \\
      'if [ -e "\$u" ]; then exec "\$u" --uninstall; fi',
    ],
    executable: "/bin/sh",
  }
end
CASK
