#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two clones of the commit checked out in SOURCE, in differently named
# folders, the second on tmpfs where there is one (its folder order differs
# from a disk's) and under umask 077, built one after the other without
# SOURCE_DATE_EPOCH by the presets: the static command, the tar package, the
# source tarball, the Debian packages and the Windows zip, and their
# checksums, and the web page's two forms and its npm package, are the same
# bytes. What was built under umask 077 is a package
# like any other: lintian finds nothing, and any user can read what it
# installs.
#
#   check_reproducible.sh SOURCE WORK
set -euo pipefail
source="$1" work="$2"
for tool in git dpkg-buildflags lintian setpriv x86_64-w64-mingw32-g++-posix zip emcc node npm; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/first"
second="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
unpacked="$(mktemp -d)"
trap 'rm -rf "$second" "$unpacked"' EXIT
mkdir -p "$second/a longer/folder"

reproduce() {
  local src="$1/cart2polar"
  git clone -q --no-hardlinks "$source" "$src"
  (
    unset SOURCE_DATE_EPOCH
    cd "$src"
    cmake --preset tests -DBUILD_TESTING=OFF
    cmake --build --preset tests
    cpack --preset tgz
    cmake --build --preset dist
    (
      eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --export=sh)"
      cmake --preset deb -DCART2POLAR_RELEASE_TESTS=OFF
      cmake --build --preset deb
      cpack --preset deb
    )
    cmake --preset windows -DBUILD_TESTING=OFF
    cmake --build --preset windows
    cpack --preset windows-zip
    cmake --preset web -DBUILD_TESTING=OFF
    cmake --build --preset web
  ) >"$1/build.log" 2>&1 || { tail -n 50 "$1/build.log"; exit 1; }
}
reproduce "$work/first"
(umask 077 && reproduce "$second/a longer/folder")

first="$work/first/cart2polar"
other="$second/a longer/folder/cart2polar"
version="$(sed -n 's/^CART2POLAR_PACKAGE_VERSION:INTERNAL=//p' "$first/build/CMakeCache.txt")"
archive="$(sed -n 's/^CART2POLAR_ARCHIVE_VERSION:INTERNAL=//p' "$first/build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
artefacts=("build-deb/cart2polar_${version}_$arch.deb" "build-deb/libcart2polar-dev_${version}_$arch.deb"
           "build/cart2polar-$archive-Linux-x86_64.tar.gz" "build/cart2polar-$archive.tar.gz"
           "build-windows/cart2polar-$archive-win64.zip")
for f in build/cart2polar "${artefacts[@]}"; do
  cmp "$first/$f" "$other/$f"
  if [ "$f" != build/cart2polar ]; then
    cmp "$first/$f.sha256" "$other/$f.sha256"
  fi
  printf '%s  %s bytes  %s\n' "$(sha256sum <"$first/$f" | cut -d' ' -f1)" "$(stat -c %s "$first/$f")" "$f"
done
web=(build-web/site build-web/cart2polar.html "build-web/cart2polar-$archive.tgz")
for f in "${web[@]}"; do
  diff -r "$first/$f" "$other/$f"
done
echo "two builds, the same bytes: build/cart2polar ${artefacts[*]} ${web[*]}"

lintian --fail-on error,warning "$other/${artefacts[0]}" "$other/${artefacts[1]}"
chmod 755 "$unpacked"
dpkg-deb -x "$other/${artefacts[1]}" "$unpacked/root"
setpriv --reuid=nobody --regid=nogroup --clear-groups cat "$unpacked/root/usr/include/cart2polar/remap.h" >/dev/null
tar -xzf "$other/${artefacts[2]}" -C "$unpacked"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  cat "$unpacked/cart2polar-$archive-Linux-x86_64/include/cart2polar/remap.h" >/dev/null
echo "built under umask 077: lintian clean, headers readable by nobody"
