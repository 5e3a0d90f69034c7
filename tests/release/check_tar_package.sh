#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tar package of the install (cpack -G TGZ), made afresh in WORK: the
# command, the licence and the change log as they are, none of the Debian
# packages' own documentation, and its checksum beside it.
#
#   check_tar_package.sh CPACK BUILD WORK NAME DOCDIR   # NAME: the file name without .tar.gz
set -euo pipefail
cpack="$1" build="$2" work="$3" name="$4" docdir="$5"
rm -rf "$work" && mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -G TGZ -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }
tgz="$work/$name.tar.gz"
tar -tzf "$tgz" >"$work/contents.txt"
for f in bin/cart2polar "$docdir/LICENSE" "$docdir/CHANGELOG.md" \
         include/cart2polar/remap.h; do
  grep -qx "$name/$f" "$work/contents.txt" || { echo "missing from $tgz: $f"; exit 1; }
done
if grep -E '/(copyright|changelog\.gz|CHANGELOG\.md\.gz)$' "$work/contents.txt"; then
  echo "Debian's documentation in $tgz"
  exit 1
fi
(cd "$work" && sha256sum -c "$name.tar.gz.sha256")
