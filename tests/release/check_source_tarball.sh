#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The source tarball (cmake/source_archive.cmake, the target dist) holds the
# commit's files under NAME/ and nothing else, even with untracked files,
# results and a changed file lying in the tree: made here from a clone of the
# source folder with such things added. cpack's source package, which would
# take them, refuses and names the target dist.
#
#   check_source_tarball.sh CMAKE CPACK GIT SOURCE BUILD WORK NAME   # NAME: cart2polar-VERSION
set -euo pipefail
cmake="$1" cpack="$2" git="$3" source="$4" build="$5" work="$6" name="$7"
rm -rf "$work" && mkdir -p "$work"
"$git" clone -q --no-hardlinks "$source" "$work/clone"
clone="$work/clone"
mkdir -p "$clone/out" "$clone/_build"
touch "$clone/examples/sample.OUT" "$clone/notes-local.txt" "$clone/out/stray.txt" "$clone/_build/CMakeCache.txt"
echo "an uncommitted line" >>"$clone/README.md"
"$cmake" -DGIT="$git" -DSOURCE="$clone" -DPREFIX="$name" -DOUT="$work/$name.tar.gz" \
  -P "$source/cmake/source_archive.cmake" >"$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
grep -q "uncommitted changes are not in it" "$work/dist.log" || { echo "no word of the uncommitted change"; cat "$work/dist.log"; exit 1; }
tar -tzf "$work/$name.tar.gz" | sed "s|^$name/||; /\/$/d; /^$/d" | LC_ALL=C sort >"$work/contents.txt"
"$git" -C "$clone" ls-tree -r --name-only HEAD | LC_ALL=C sort | diff - "$work/contents.txt"
tar -xzOf "$work/$name.tar.gz" "$name/README.md" | cmp - <("$git" -C "$clone" show HEAD:README.md)
(cd "$work" && sha256sum -c "$name.tar.gz.sha256")
if "$cpack" --config "$build/CPackSourceConfig.cmake" -B "$work/source-package" >"$work/source.log" 2>&1; then
  echo "cpack made a source package from the tree"
  exit 1
fi
grep -q "target dist" "$work/source.log" || { cat "$work/source.log"; exit 1; }
