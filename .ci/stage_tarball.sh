#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI stage: the source tarball built and tested as a distributor does. It is
# unpacked into its own dotted folder, cart2polar-VERSION/, inside another
# project's git work tree, so it has no .git of its own and git sees the outer
# repository there, in a folder whose path holds a space (My Packages/). It is built with Unix Makefiles and with Ninja and tested
# through the generator's test target (make test, ninja test), then once more
# through debhelper (dh_auto_configure, dh_auto_build, dh_auto_test) with a
# minimal debian/ folder. No run may write outside the unpacked folder.
#
#   .ci/stage_tarball.sh [BUILD_DIR]   # BUILD_DIR (default build) makes the tarball: its dist target
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
jobs="$(nproc)"

cmake --build "$build" --target dist
version="$(sed -n 's/^CART2POLAR_ARCHIVE_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")"
tarball="$build/cart2polar-$version.tar.gz"
(cd "$build" && sha256sum -c "cart2polar-$version.tar.gz.sha256")

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
outer="$scratch/My Packages/another.project"
mkdir "$scratch/My Packages"
git init -q "$outer"
echo "another project" >"$outer/README"
git -C "$outer" add README
git -C "$outer" -c user.name=ci -c user.email=ci@cart2polar.invalid -c commit.gpgsign=false commit -q -m "another project"
tar -xzf "$tarball" -C "$outer"
src="$outer/cart2polar-$version"
[ -f "$src/CMakeLists.txt" ] || { echo "$tarball does not unpack into cart2polar-$version/"; exit 1; }
[ ! -e "$src/.git" ] || { echo "$tarball holds a .git"; exit 1; }
[ "$(git -C "$src" rev-parse --show-toplevel)" = "$(cd "$outer" && pwd -P)" ] \
  || { echo "the unpacked source is not inside the outer work tree"; exit 1; }

# What lies outside the unpacked source, checked after each build.
outside() { (cd "$scratch" && find . -path "./My Packages/another.project/cart2polar-$version" -prune -o -print | LC_ALL=C sort); }
before="$(outside)"
check_outside() {
  if [ "$(outside)" != "$before" ]; then
    echo "$1 wrote outside cart2polar-$version/:"
    diff <(echo "$before") <(outside) || true
    exit 1
  fi
  [ "$(git -C "$outer" status --porcelain)" = "?? cart2polar-$version/" ] \
    || { echo "$1 changed the outer work tree:"; git -C "$outer" status --porcelain; exit 1; }
}

export CTEST_OUTPUT_ON_FAILURE=1 CTEST_PARALLEL_LEVEL="$jobs"

echo "-- Unix Makefiles, make test"
cmake -S "$src" -B "$src/build-make" -G "Unix Makefiles"
make -C "$src/build-make" -j"$jobs"
make -C "$src/build-make" test
check_outside "make test"

echo "-- Ninja, ninja test"
cmake -S "$src" -B "$src/build-ninja" -G Ninja
ninja -C "$src/build-ninja" -j"$jobs"
ninja -C "$src/build-ninja" test
check_outside "ninja test"

echo "-- debhelper: dh_auto_configure, dh_auto_build, dh_auto_test"
# Just enough of a debian/ folder for the dh_auto_* steps, in the scratch copy.
mkdir "$src/debian"
cat >"$src/debian/control" <<'EOF'
Source: cart2polar
Section: graphics
Priority: optional
Maintainer: cart2polar CI <ci@cart2polar.invalid>
Build-Depends: debhelper-compat (= 13), cmake, libgtest-dev
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: cart2polar
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: raw 256x256 texture to polar lookup table converter
 Converts a raw Cartesian texture into a polar lookup table.
EOF
cat >"$src/debian/changelog" <<EOF
cart2polar ($version-1) unstable; urgency=medium

  * Built by CI from the source tarball.

 -- cart2polar CI <ci@cart2polar.invalid>  Thu, 01 Jan 1970 00:00:00 +0000
EOF
(
  cd "$src"
  export DEB_BUILD_OPTIONS="parallel=$jobs"
  dh_auto_configure --buildsystem=cmake
  dh_auto_build --buildsystem=cmake
  dh_auto_test --buildsystem=cmake
)
check_outside "dh_auto_test"
echo "the source tarball builds and passes its tests in $(basename "$src")/ inside another work tree"
