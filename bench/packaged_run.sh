#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the packaged command, the one in the Debian package of a package
# build (docs/packages.md), against the safe floor (bench/safe_floor.c)
# built the way the package is built: compiled with the flags of
# dpkg-buildflags, hardening included, and linked dynamically with them;
#   floor-dynamic        the floor as C: the same system calls to read the
#                        texture and put the result in place safely, no
#                        checks, no remap;
#   floor-gather-dynamic the floor as C gathering the result through a table
#                        of every cell's source offset stored in the
#                        program: the same table as the command's, with
#                        nothing to compute; the table
#                        is C source that bench/offset_table_source.cpp
#                        writes at build time from the cell-by-cell formula
#                        (reference/) of the static build;
#   floor-remap-dynamic  the floor built as C++ with the package build's
#                        remap library and linked as a C program, by cc: it
#                        also remaps and writes the same table as the
#                        command;
# and then the static command of a default build against the same floors
# linked statically (floor-static, floor-gather-static, floor-remap-static),
# as bench/whole_run.sh builds them. bench/interleaved_runs.c runs each group
# one run of each in turn, TURNS times, in the package build's folder (on
# disk), under a new name (every run a source of its own) and replacing an
# old file; it prints each one's median time per run with its quartiles and
# the first's time over its time in the same turn: the packaged command's in
# the first group, the static command's in the second.
#
# usage: bench/packaged_run.sh [PACKAGE_BUILD_DIR] [STATIC_BUILD_DIR] [TURNS]
set -euo pipefail

deb_build="$(cd "${1:-build-deb}" && pwd)"
static_build="$(cd "${2:-build}" && pwd)"
turns="${3:-1000}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
packages=("$deb_build"/cart2polar_*.deb)
if [ ! -f "${packages[0]}" ]; then
  echo "packaged_run.sh: no cart2polar_*.deb in $deb_build: make the package build first" >&2
  exit 1
fi
for library in "$deb_build/remap/libcart2polar_remap.a" "$static_build/remap/libcart2polar_remap.a" \
  "$static_build/reference/libreference_remap.a"; do
  [ -f "$library" ] || { echo "packaged_run.sh: $library is missing" >&2; exit 1; }
done

programs="$(mktemp -d)"
place="$(mktemp -d -p "$deb_build")"
trap 'rm -rf "$programs" "$place"' EXIT
floor="$source_dir/bench/safe_floor.c"
# The offset table for the gathering floors, as C source (not kept).
c++ -O2 -I"$source_dir/reference" -I"$source_dir/remap/include" -I"$static_build/remap/include" \
  "$source_dir/bench/offset_table_source.cpp" "$static_build/reference/libreference_remap.a" \
  "$static_build/remap/libcart2polar_remap.a" -o "$programs/offset_table_source"
"$programs/offset_table_source" >"$programs/safe_floor_offsets.h"
gather=(-DSAFE_FLOOR_OFFSETS -I"$programs")
# The flags of the package build (.ci/run, docs/packages.md); the floor
# ignores what its calls return, as it checks nothing.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g \
  dpkg-buildflags --export=sh)"
# shellcheck disable=SC2086  # each holds several flags
{
  cc $CFLAGS $CPPFLAGS -Wno-unused-result "$floor" $LDFLAGS -o "$programs/floor-dynamic.linked"
  cc $CFLAGS $CPPFLAGS -Wno-unused-result "${gather[@]}" "$floor" $LDFLAGS -o "$programs/floor-gather-dynamic.linked"
  c++ $CXXFLAGS $CPPFLAGS -Wno-unused-result -I"$source_dir/remap/include" -I"$deb_build/remap/include" \
    -c -x c++ "$floor" -o "$programs/floor-remap.o"
  cc "$programs/floor-remap.o" "$deb_build/remap/libcart2polar_remap.a" $LDFLAGS \
    -o "$programs/floor-remap-dynamic.linked"
}
cc -O2 -static -Wno-unused-result "$floor" -o "$programs/floor-static.linked"
cc -O2 -static -Wno-unused-result "${gather[@]}" "$floor" -o "$programs/floor-gather-static.linked"
c++ -O2 -static -Wno-unused-result -x c++ "$floor" -x none -I"$source_dir/remap/include" \
  -I"$static_build/remap/include" "$static_build/remap/libcart2polar_remap.a" -o "$programs/floor-remap-static.linked"
cc -O2 "$source_dir/bench/interleaved_runs.c" -o "$programs/interleaved_runs"
# Every program timed is a copy made by cp (see bench/whole_run.sh); the
# packaged command as the package installs it.
for name in floor-dynamic floor-gather-dynamic floor-remap-dynamic \
  floor-static floor-gather-static floor-remap-static; do
  cp "$programs/$name.linked" "$programs/$name"
done
dpkg-deb --fsys-tarfile "${packages[0]}" | tar -xOf - ./usr/bin/cart2polar >"$programs/packaged"
chmod 755 "$programs/packaged"
cp "$static_build/cart2polar" "$programs/static"

echo "the packaged command, from ${packages[0]##*/}: $(readelf -d "$programs/packaged" | grep -c NEEDED) libraries needed:" \
  "$(readelf -d "$programs/packaged" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"

# The floors that gather or remap are floors of the same work only if they
# write exactly the table the commands write.
check="$place/check"
mkdir "$check"
for name in packaged static floor-gather-dynamic floor-remap-dynamic floor-gather-static floor-remap-static; do
  cp "$source_dir/examples/sample.raw" "$check/$name.raw"
  (cd "$check" && "$programs/$name" "$name.raw" >/dev/null)
  if ! cmp -s "$check/packaged.OUT" "$check/$name.OUT"; then
    echo "packaged_run.sh: $name writes another table than the packaged command" >&2
    exit 1
  fi
done

cd "$place"
cp "$source_dir/examples/sample.raw" sample.raw
# One group: MODE (new or replace), the prefix of its files, the command and
# the floors to time beside it. Under a new name each run of each program has
# a source of its own, PREFIX{c,0,1,..}TURN.raw, and no result yet;
# replacing, each rewrites its own PREFIX{c,0,1,..}0.OUT.
group() {
  local mode="$1" prefix="$2" command="$3" turn=%d extra=() runs=() k=0 name
  shift 3
  if [ "$mode" = replace ]; then
    turn=0 extra=(replace)
  fi
  runs=("$programs/$command" "${prefix}c$turn.raw")
  for name in "$@"; do
    runs+=(-- "$programs/$name" "$prefix$k$turn.raw" "${extra[@]}")
    k=$((k + 1))
  done
  "$programs/interleaved_runs" "$turns" "${runs[@]}"
}
names=(pc p0 p1 p2 sc s0 s1 s2)

echo "$turns turns, a new name:"
for ((i = 0; i < turns; i++)); do
  for name in "${names[@]}"; do ln sample.raw "$name$i.raw"; done
done
group new p packaged floor-dynamic floor-gather-dynamic floor-remap-dynamic
group new s static floor-static floor-gather-static floor-remap-static
rm -f ./[ps][c0-9]*.raw ./[ps][c0-9]*.OUT

echo "$turns turns, replacing a file:"
for name in "${names[@]}"; do cp sample.raw "${name}0.raw" && cp sample.raw "${name}0.OUT"; done
group replace p packaged floor-dynamic floor-gather-dynamic floor-remap-dynamic
group replace s static floor-static floor-gather-static floor-remap-static
