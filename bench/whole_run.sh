#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole runs of cart2polar against five others doing less, on a disk
# folder (in the build folder) and on tmpfs (/dev/shm), for a result under a
# new name and for one replacing an old file:
#   floor  bench/safe_floor.c: the same system calls to read the texture and
#          put the result in place safely (the folder opened, an unnamed
#          O_TMPFILE file written and linked, over an old file under a
#          temporary name and renamed), with none of the checks and no remap;
#   floor_remap  the same built as C++ with the build's remap library: it
#          also remaps into a second texture and writes that, so it does all
#          of a conversion's work but the checks;
#   bare   bench/bare_copy.c: read and write out through stdio, unchecked;
#   cp     cp of the same 65,536-byte file;
#   empty  an empty C program: what starting a process costs.
# The C programs are linked statically, as cart2polar is. bench/interleaved_runs.c
# runs them one after another, one run of each in turn, TURNS times, so that
# all see the same machine load; under a new name every run has a source of
# its own and no result yet. For each it prints the median and quartiles of
# the time per run, and of cart2polar's time over its time in the same turn.
#
# usage: bench/whole_run.sh [BUILD_DIR] [TURNS]
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
turns="${2:-1000}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
tool="$build/cart2polar"

programs="$(mktemp -d)"
places=("$(mktemp -d -p "$build")")
kinds=(disk)
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
  places+=("$(mktemp -d -p /dev/shm)")
  kinds+=(tmpfs)
fi
trap 'rm -rf "$programs" "${places[@]}"' EXIT
printf 'int main(void) { return 0; }\n' >"$programs/empty.c"
cc -O2 -static "$programs/empty.c" -o "$programs/empty.linked"
cc -O2 -static "$source_dir/bench/bare_copy.c" -o "$programs/bare.linked"
cc -O2 -static "$source_dir/bench/safe_floor.c" -o "$programs/floor.linked"
remap_library="$build/remap/libcart2polar_remap.a"
if [ ! -f "$remap_library" ]; then
  echo "whole_run.sh: $remap_library is missing: the remap library of $build is not static" >&2
  exit 1
fi
c++ -O2 -static -x c++ "$source_dir/bench/safe_floor.c" -x none -I"$source_dir/remap/include" \
  -I"$build/remap/include" "$remap_library" -o "$programs/floor_remap.linked"
cc -O2 "$source_dir/bench/interleaved_runs.c" -o "$programs/interleaved_runs"
# Every program timed is a copy made by cp, the command too: how a file came
# to be written decides how the system caches it, and so how many page faults
# starting it costs (a file as the linker left it costs a few more here).
for name in empty bare floor floor_remap; do cp "$programs/$name.linked" "$programs/$name"; done
cp "$tool" "$programs/cart2polar"
tool="$programs/cart2polar"
cp_command="$(command -v cp)"

# The floor with the remap is only a floor of the same work if it writes
# exactly the table cart2polar writes.
check="$programs/check"
mkdir "$check"
cp "$source_dir/examples/sample.raw" "$check/t.raw"
cp "$source_dir/examples/sample.raw" "$check/r.raw"
(cd "$check" && "$tool" t.raw >/dev/null && "$programs/floor_remap" r.raw >/dev/null)
if ! cmp -s "$check/t.OUT" "$check/r.OUT"; then
  echo "whole_run.sh: the safe floor with the remap writes another table than cart2polar" >&2
  exit 1
fi

echo "$turns turns; cart2polar: a copy of $build/cart2polar"
for p in "${!places[@]}"; do
  cd "${places[p]}"
  cp "$source_dir/examples/sample.raw" sample.raw

  echo "${kinds[p]}, new name:"
  for ((i = 0; i < turns; i++)); do
    for prefix in t f r b c; do ln sample.raw "$prefix$i.raw"; done
  done
  "$programs/interleaved_runs" "$turns" "$tool" t%d.raw -- "$programs/floor" f%d.raw \
    -- "$programs/floor_remap" r%d.raw -- "$programs/bare" b%d.raw \
    -- "$cp_command" c%d.raw c%d.OUT -- "$programs/empty"
  rm -f ./[tfrbc]*.raw ./[tfrbc]*.OUT

  echo "${kinds[p]}, replace:"
  cp sample.raw sample.OUT
  "$programs/interleaved_runs" "$turns" "$tool" sample.raw -- "$programs/floor" sample.raw replace \
    -- "$programs/floor_remap" sample.raw replace -- "$programs/bare" sample.raw -- "$cp_command" sample.raw sample.OUT -- "$programs/empty"
  cd /
done
