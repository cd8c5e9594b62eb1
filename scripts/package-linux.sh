#!/usr/bin/env bash
# Makes the Debian package of the setup app from a release build:
#
#   bash scripts/package-linux.sh        writes build/package/tarn-preview-setup_<version>_<arch>.deb
#
# The app, the updater of the same build and the page go to
# /usr/lib/tarn-preview-setup in the bundle's own layout; the app runs from
# there (it copies itself into ~/Applications only as a ".app" bundle). The
# package is checked with lintian and desktop-file-validate.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

name=tarn-preview-setup
cmake --preset release >/dev/null
cmake --build --preset release -j "${TARN_JOBS:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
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

date=$(git log -1 --format=%aD 2>/dev/null || date -R)
year=$(date -d "$date" +%Y)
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
# those): libcurl.so.4 (CURLOPT_PROTOCOLS_STR needs 7.85), libzip.so.4 and
# libcrypto.so.3.
mkdir "$stage/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$stage/debian/control"
linked=$(cd "$stage" && dpkg-shlibdeps -O "$app/Contents/MacOS/tarn-preview-setup" "$app/Contents/MacOS/tarn-updater")
depends="${linked#shlibs:Depends=}, libcurl4 (>= 7.85.0), libzip4, libssl3"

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

mkdir -p "$out"
rm -f "$out/${name}_"*.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
desktop-file-validate "$pkg/usr/share/applications/$name.desktop"
lintian --fail-on error "$deb"
echo "$here/$deb"
