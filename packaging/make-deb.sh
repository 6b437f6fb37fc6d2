#!/usr/bin/env bash
# Builds the Debian package from a built tree: `cmake --install` into a staging root, the
# executable stripped and marked as installed from a .deb, Depends from dpkg-shlibdeps, then
# dpkg-deb. Usage: make-deb.sh <build dir> <version-revision> <package_marker tool>
# The package is written alone into <build dir>/package/, which apt can use as its archive folder.
set -euo pipefail
build=$(realpath "$1")
version=$2
marker=$3
work=$build/deb
root=$work/debian/corvanta
deb=$build/package/corvanta_${version}_amd64.deb

umask 022
rm -rf "$work" "$build/package"
mkdir -p "$work/debian" "$build/package"
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
bin=$root/usr/bin/corvanta
strip --remove-section=.comment --remove-section=.note "$bin"
"$marker" "$bin" DEB

# dpkg-shlibdeps reads the package list of a source tree's debian/control.
printf 'Source: corvanta\n\nPackage: corvanta\nArchitecture: amd64\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e"debian/corvanta/usr/bin/corvanta" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "make-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# The web engine plays the recorder's recordings through GStreamer plugins that no library links:
# playback and WAV reading (base, good) and the video sink it sets up for every player (bad).
depends="$depends, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad"

mkdir -p "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<CONTROL
Package: corvanta
Version: $version
Architecture: amd64
Maintainer: Corvanta AI <packages@corvanta.ai>
Installed-Size: $size
Depends: $depends
Description: desktop assistant for meetings and screen work
 Corvanta AI helps during meetings and screen work: it takes dictation,
 transcribes what is said and answers questions about the meeting at hand.
 .
 The package holds the program, its launcher (which also handles the
 corvanta: sign-in links), AppStream metadata, icons and a manual page.
CONTROL
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz -z6 --build "$root" "$deb" >/dev/null
echo "$deb"
