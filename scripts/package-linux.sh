#!/usr/bin/env bash
# Makes the Debian package of the setup app from a release build:
#
#   bash scripts/package-linux.sh        writes build/package/tarn-preview-setup_<version>_<arch>.deb
#
# A tester's package is built from public values and a release signed
# elsewhere, given in the environment as the build settings of the same names:
#   TARN_RELEASE_KEY      the release verification key (base64 of 32 bytes)
#   TARN_BUILTIN_RELEASE  a folder holding the published beta-update.json and
#                         tarn-beta-update.zip of this version, as tarn-release pack wrote them
#   TARN_EXTENSION_KEY    the extension's public key (base64 DER)
#   TARN_UPDATE_HOST      the update server, when not beta.tarnworks.com
# Without the key and the release it makes a development package, which says
# so in its version (<version>~dev), in tarn-updater --help and --doctor and
# in the app's title.
#
# The app, the updater of the same build and the page go to
# /usr/lib/tarn-preview-setup in the bundle's own layout; the app runs from
# there (it copies itself into ~/Applications only as a ".app" bundle). The
# package is checked with lintian, desktop-file-validate and appstreamcli.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

name=tarn-preview-setup
if [ -n "${TARN_RELEASE_KEY:-}" ] && [ -z "${TARN_BUILTIN_RELEASE:-}" ]; then
  echo "TARN_RELEASE_KEY is set but TARN_BUILTIN_RELEASE is not: a tester's package needs the published release too" >&2
  exit 1
fi
if [ -z "${TARN_RELEASE_KEY:-}" ] && [ -n "${TARN_BUILTIN_RELEASE:-}" ]; then
  echo "TARN_BUILTIN_RELEASE is set but TARN_RELEASE_KEY is not: a tester's package needs the key that verifies it" >&2
  exit 1
fi
# Every setting is passed or removed, so that none stays behind in the cache
# from an earlier run; the build never signs with a private key or trusts a
# test anchor here.
settings=(-UTARN_SIGNING_KEY -UTARN_TEST_CA_FILE)
for setting in TARN_RELEASE_KEY TARN_BUILTIN_RELEASE TARN_EXTENSION_KEY TARN_UPDATE_HOST; do
  value=${!setting:-}
  if [ "$setting" = TARN_BUILTIN_RELEASE ] && [ -n "$value" ]; then
    value=$(cd "$value" && pwd)
  fi
  if [ -n "$value" ]; then settings+=("-D$setting=$value"); else settings+=("-U$setting"); fi
done
cmake --preset release "${settings[@]}" >/dev/null
cmake --build --preset release -j "${TARN_JOBS:-$(nproc)}"
version=$(sed -n 's/^TARN_PACKAGE_VERSION:INTERNAL=//p' build/release/CMakeCache.txt)
if [ "$(sed -n 's/^TARN_DEVELOPMENT_MARK:INTERNAL=//p' build/release/CMakeCache.txt)" != "" ]; then
  echo "a development package, $version: without TARN_RELEASE_KEY, TARN_BUILTIN_RELEASE and the real" \
    "TARN_EXTENSION_KEY its updater refuses the project's releases; never give it to testers" >&2
fi
arch=$(dpkg --print-architecture)
bundle="build/release/setup-app/Tarn Preview Setup.app"
out=build/package
deb="$out/${name}_${version}_${arch}.deb"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/pkg"
app="$pkg/usr/lib/$name"
doc="$pkg/usr/share/doc/$name"
install -d "$app/Contents/MacOS" "$app/Contents/Resources" "$pkg/usr/bin" "$doc" \
  "$pkg/usr/share/applications" "$pkg/usr/share/man/man1" "$pkg/DEBIAN"

# Stripped as Debian strips: the updater's built-in release lives in an
# allocated section, which stripping keeps.
for program in tarn-preview-setup tarn-updater; do
  install -m 0755 "$bundle/Contents/MacOS/$program" "$app/Contents/MacOS/$program"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$app/Contents/MacOS/$program"
done
cp -r "$bundle/Contents/Resources/ui" "$app/Contents/Resources/ui"
ln -s "../lib/$name/Contents/MacOS/$name" "$pkg/usr/bin/$name"

install -m 0644 setup-app/linux/$name.desktop "$pkg/usr/share/applications/$name.desktop"
install -d "$pkg/usr/share/icons/hicolor/scalable/apps"
install -m 0644 setup-app/ui/mark.svg "$pkg/usr/share/icons/hicolor/scalable/apps/$name.svg"
for size in 16 22 24 32 48 64 128 256; do
  icons="$pkg/usr/share/icons/hicolor/${size}x${size}/apps"
  install -d "$icons"
  rsvg-convert --width "$size" --height "$size" --output "$icons/$name.png" setup-app/ui/mark.svg
done
gzip -9n <setup-app/linux/$name.1 >"$pkg/usr/share/man/man1/$name.1.gz"
# The AppArmor profile that lets WebKitGTK's sandbox work where user
# namespaces are restricted; postinst puts it in place where AppArmor 4 runs.
install -d "$pkg/usr/share/$name/apparmor"
install -m 0644 setup-app/linux/$name.apparmor "$pkg/usr/share/$name/apparmor/$name"

date=$(git log -1 --format=%aD 2>/dev/null || date -R)
year=$(date -d "$date" +%Y)
# The software centres' entry, with this release.
metainfo=$pkg/usr/share/metainfo/com.tarnworks.preview_setup.metainfo.xml
install -d "$pkg/usr/share/metainfo"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -d "$date" +%F)/" \
  setup-app/linux/com.tarnworks.preview_setup.metainfo.xml.in >"$metainfo"
cat >"$stage/changelog" <<EOF
$name ($version) unstable; urgency=medium

  * Release $version of Tarn Preview Setup, installing Tarn Beta $version.

 -- Tarn Works <beta@tarnworks.com>  $date
EOF
gzip -9n <"$stage/changelog" >"$doc/changelog.gz"
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarn Preview Setup
Source: https://beta.tarnworks.com/

Files: *
Copyright: $year Tarn Works
License: proprietary
 All rights reserved.
EOF

find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg" -type f ! -perm -u+x -exec chmod 0644 {} +

# The libraries the app links, as dpkg-shlibdeps finds them, and those the
# updater opens itself when it first needs them (dpkg-shlibdeps cannot see
# those): libcurl.so.4 (CURLOPT_PROTOCOLS_STR needs 7.85), libzip.so.5 or .4
# and libcrypto.so.3. One package installs on Debian 12 and 13 and Ubuntu
# 24.04 and 26.04: each names the first package of its system, and the t64
# packages of Debian 13 and Ubuntu 24.04 provide the names that the
# libraries linked here had on Debian 12 (libgtk-3-0, libglib2.0-0).
mkdir "$stage/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$stage/debian/control"
linked=$(cd "$stage" && dpkg-shlibdeps -O "$app/Contents/MacOS/tarn-preview-setup" "$app/Contents/MacOS/tarn-updater")
opened="libcurl4t64 (>= 7.85.0) | libcurl4 (>= 7.85.0), libzip5 | libzip4t64 | libzip4, libssl3t64 | libssl3"
depends="${linked#shlibs:Depends=}, $opened"

cat >"$pkg/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: Tarn Works <beta@tarnworks.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
Depends: $depends
Section: web
Priority: optional
Homepage: https://beta.tarnworks.com/
Description: set up the Tarn Beta browser extension
 Tarn Preview Setup installs the beta channel of the Tarn extension for
 Chromium-family browsers into the home folder of the user who runs it,
 with its updater, and guides the user through loading it into the
 browser.
EOF
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
install -m 0755 setup-app/linux/postinst setup-app/linux/postrm "$pkg/DEBIAN/"

mkdir -p "$out"
rm -f "$out/${name}_"*.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
desktop-file-validate "$pkg/usr/share/applications/$name.desktop"
appstreamcli validate --no-net "$metainfo"
lintian --fail-on error "$deb"
echo "$here/$deb"
