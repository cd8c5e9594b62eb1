#!/usr/bin/env bash
# Joins the setup app of an arm64 build and of an x86_64 build into one
# universal bundle, which runs natively on every Mac and stays native after a
# migration from Intel to Apple silicon:
#
#   bash scripts/join-macos-app.sh <arm64 app> <x86_64 app> <universal app>
#
# Each program in Contents/MacOS (the app and the updater) becomes one file
# with both slices (lipo -create). Every other file must be the same in both
# builds, so that the joined bundle is what either build made; only the
# pictures (*.png, *.icns), which each builder's graphics libraries draw with
# their own rounding, are taken from the arm64 build. Each slice of each
# program is then checked as a Mac loads it: its minimum macOS is the bundle's
# LSMinimumSystemVersion and its load commands name only /usr/lib and /System.
#
# The joined bundle carries no signature: scripts/package-macos.sh signs it.
# LIPO and OTOOL may name tools that take the same options (llvm-lipo,
# llvm-otool), for a run away from a Mac. lipo(1) and otool(1): Apple's manual
# pages.
set -euo pipefail

lipo=${LIPO:-lipo}
otool=${OTOOL:-otool}
if [ "$#" -ne 3 ]; then
  echo "usage: join-macos-app.sh <arm64 app> <x86_64 app> <universal app>" >&2
  exit 2
fi
arm=$1
intel=$2
out=$3
for app in "$arm" "$intel"; do
  if [ ! -f "$app/Contents/Info.plist" ]; then
    echo "$app: not a bundle (no Contents/Info.plist)" >&2
    exit 1
  fi
done

faults=0
fault() {
  echo "FAILED $*" >&2
  faults=$((faults + 1))
}

# The same files on both sides, the signature aside, which signing makes anew.
files() { (cd "$1" && find . \( -type f -o -type l \) ! -path './Contents/_CodeSignature/*' | LC_ALL=C sort); }
if ! diff <(files "$arm") <(files "$intel") >&2; then
  echo "FAILED the two bundles hold different files (above: < arm64, > x86_64)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$(dirname "$out")"
cp -pR "$arm" "$out"
rm -rf "$out/Contents/_CodeSignature"

programs=()
while read -r file; do
  case "$file" in
    ./Contents/MacOS/*) programs+=("${file#./}") ;;
    *.png | *.icns) ;;
    *) cmp -s "$arm/$file" "$intel/$file" || fault "${file#./} differs between the two builds" ;;
  esac
done < <(files "$arm")

if [ "${#programs[@]}" -eq 0 ]; then
  echo "FAILED no program in $arm/Contents/MacOS" >&2
  exit 1
fi
minimum=$(sed -n '/<key>LSMinimumSystemVersion<\/key>/{n;s:.*<string>\(.*\)</string>.*:\1:p;}' "$arm/Contents/Info.plist")
[ -n "$minimum" ] || fault "Contents/Info.plist names no LSMinimumSystemVersion"

for program in "${programs[@]}"; do
  arm_archs=$("$lipo" -archs "$arm/$program" 2>/dev/null | xargs || true)
  intel_archs=$("$lipo" -archs "$intel/$program" 2>/dev/null | xargs || true)
  if [ "$arm_archs" != arm64 ] || [ "$intel_archs" != x86_64 ]; then
    fault "$program: the arm64 build's holds '$arm_archs', the x86_64 build's '$intel_archs'"
    continue
  fi
  "$lipo" -create "$arm/$program" "$intel/$program" -output "$out/$program"
  for arch in arm64 x86_64; do
    # Each slice taken out whole, so no otool can answer for another one:
    # LLVM's (llvm-otool 19) was seen to read the host's whatever -arch asked.
    "$lipo" -thin "$arch" "$out/$program" -output "$work/slice"
    commands=$("$otool" -l "$work/slice")
    minos=$(awk '/cmd LC_BUILD_VERSION/ { found = 1 } found && $1 == "minos" { print $2; exit }' <<<"$commands")
    [ "$minos" = "$minimum" ] || fault "$program ($arch): its minimum macOS is '$minos', the bundle's $minimum"
    outside=$(sed -nE 's/^ *(name|path) (.*) \(offset [0-9]+\)$/\2/p' <<<"$commands" | grep -vE '^(/usr/lib/|/System/)' || true)
    [ -z "$outside" ] || fault "$program ($arch): links $(paste -sd' ' <<<"$outside"), which not every Mac has"
  done
done

if [ "$faults" -gt 0 ]; then
  rm -rf "$out"
  exit 1
fi
for program in "${programs[@]}"; do echo "$program: $("$lipo" -archs "$out/$program" | xargs)"; done
