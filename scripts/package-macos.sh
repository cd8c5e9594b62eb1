#!/usr/bin/env bash
# Makes the distributable zip of "Tarn Preview Setup.app" from a release build (macOS):
#
#   bash scripts/package-macos.sh [build folder] [zip]     default: build/release, <build>/Tarn-Preview-Setup.zip
#
# A tester's zip comes from release builds given TARN_RELEASE_KEY, TARN_EXTENSION_KEY
# and TARN_BUILTIN_RELEASE (docs/releasing.md, "Making a release"); any other is a
# development build and says so.
#
# Signs the bundle again, ad hoc unless told otherwise: a bundle joined from two
# builds by scripts/join-macos-app.sh holds no valid seal until then. For
# distribution, set in the environment:
#   TARN_SIGN_IDENTITY     a "Developer ID Application: ..." identity in the keychain: signs with it
#   TARN_NOTARY_KEY        an App Store Connect API key (the .p8 file's text),
#   TARN_NOTARY_KEY_ID     its key ID, and
#   TARN_NOTARY_ISSUER     its issuer ID: notarizes the zip, staples the ticket to the app and
#                          has Gatekeeper assess the stapled app
# Credentials come from the environment only and never reach a command line.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
zip=${2:-$build/Tarn-Preview-Setup.zip}
app="$build/setup-app/Tarn Preview Setup.app"
if [ ! -d "$app" ]; then
  echo "no bundle at $app: build the setup app first" >&2
  exit 1
fi
# Only a release build is packed, and one not made from a published release
# says so (its app's title and tarn-updater --help and --doctor do too).
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$type" != "Release" ]; then
  echo "$build is a '$type' build: the zip is made from a release build (cmake --preset release)" >&2
  exit 1
fi
if [ -n "$(sed -n 's/^TARN_DEVELOPMENT_MARK:INTERNAL=//p' "$build/CMakeCache.txt")" ]; then
  echo "a development zip: $build was built without TARN_RELEASE_KEY, TARN_BUILTIN_RELEASE and the real" \
    "TARN_EXTENSION_KEY, so its updater refuses the project's releases; never give it to testers" >&2
fi

# Inside out, with the hardened runtime, as notarization requires: the updater
# under the identifier the build gives it, then the bundle, which seals it. A
# Developer ID signature gets a secure timestamp; an ad-hoc one cannot.
identity=${TARN_SIGN_IDENTITY:--}
timestamp=--timestamp
if [ "$identity" = - ]; then timestamp=--timestamp=none; fi
codesign --force "$timestamp" --options runtime --sign "$identity" \
  --identifier com.tarnworks.preview-setup.tarn-updater "$app/Contents/MacOS/tarn-updater"
codesign --force "$timestamp" --options runtime --sign "$identity" "$app"
codesign --verify --deep --strict --verbose=2 "$app"

pack() {
  rm -f "$zip"
  ditto -c -k --keepParent "$app" "$zip"
}
pack

if [ -n "${TARN_NOTARY_KEY:-}" ]; then
  if [ -z "${TARN_SIGN_IDENTITY:-}" ] || [ -z "${TARN_NOTARY_KEY_ID:-}" ] || [ -z "${TARN_NOTARY_ISSUER:-}" ]; then
    echo "notarization needs TARN_SIGN_IDENTITY, TARN_NOTARY_KEY_ID and TARN_NOTARY_ISSUER too" >&2
    exit 1
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (umask 077 && printf '%s\n' "$TARN_NOTARY_KEY" >"$work/key.p8")
  credentials=(--key "$work/key.p8" --key-id "$TARN_NOTARY_KEY_ID" --issuer "$TARN_NOTARY_ISSUER")
  exited=0
  xcrun notarytool submit "$zip" "${credentials[@]}" --wait --output-format json >"$work/result.json" || exited=$?
  status=$(plutil -extract status raw -o - "$work/result.json" 2>/dev/null || echo "no answer")
  if [ "$status" != "Accepted" ]; then
    echo "notarization ended as '$status' (notarytool exited with $exited):" >&2
    cat "$work/result.json" >&2
    # The service's log names each file it refused and why ("Customizing the
    # notarization workflow", Apple's documentation: notarytool log <id>).
    id=$(plutil -extract id raw -o - "$work/result.json" 2>/dev/null || true)
    if [[ "$id" =~ ^[0-9A-Fa-f-]{36}$ ]]; then
      xcrun notarytool log "$id" "${credentials[@]}" >&2 || true
    fi
    exit 1
  fi
  # The ticket goes into the app, so Gatekeeper needs no network; the zip is
  # made again around the stapled app.
  xcrun stapler staple "$app"
  codesign --verify --deep --strict --verbose=2 "$app"
  spctl --assess --type execute --verbose=2 "$app"
  pack
fi
echo "$zip"
