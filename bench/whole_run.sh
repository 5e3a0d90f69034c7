#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole runs of cart2polar against four others doing less, on a disk
# folder and on tmpfs, for a result under a new name and for one replacing an
# old file:
#   floor  bench/safe_floor.c: the same system calls to read the texture and
#          put the result in place safely (the folder opened, an unnamed
#          O_TMPFILE file written and linked, renamed over an old file), with
#          none of the checks and no remap;
#   bare   bench/bare_copy.c: read and write out through stdio, unchecked;
#   cp     cp of the same 65,536-byte file;
#   empty  an empty static C program: what starting a process costs the loop.
# The C programs are linked statically, as cart2polar is. Each runs N times in
# a shell loop, the five loops one after another in every round, so that all
# see the same machine load; with a new name every run has a source of its
# own and no result yet. Prints the median time per run of each, and the
# median and range over the rounds of cart2polar's ratio to each, measured in
# the same round; "net" is the ratio once the empty program's time is taken
# from both.
#
# usage: bench/whole_run.sh [BUILD_DIR] [RUNS_PER_LOOP] [ROUNDS]
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
runs="${2:-200}"
rounds="${3:-7}"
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
cc -O2 -static "$programs/empty.c" -o "$programs/empty"
cc -O2 -static "$source_dir/bench/bare_copy.c" -o "$programs/bare"
cc -O2 -static "$source_dir/bench/safe_floor.c" -o "$programs/floor"

names=(cart2polar floor bare cp empty)
# One run of program $1 on source $2; $3 is "replace" over an old result.
run() {
  case "$1" in
    cart2polar) "$tool" "$2" ;;
    floor) "$programs/floor" "$2" ${3:+"$3"} ;;
    bare) "$programs/bare" "$2" ;;
    cp) cp "$2" "${2%%.*}.OUT" ;;
    empty) "$programs/empty" ;;
  esac
}

# Microseconds per run of one loop of program $1; $2 is new or replace.
loop() {
  local start end i
  if [ "$2" = new ]; then
    rm -f ./*.OUT
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do run "$1" "s$i.raw" >/dev/null; done
    end=$(date +%s%N)
  else
    run "$1" sample.raw replace >/dev/null
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do run "$1" sample.raw replace >/dev/null; done
    end=$(date +%s%N)
  fi
  awk -v t=$((end - start)) -v n="$runs" 'BEGIN {printf "%.1f", t / n / 1000}'
}

# Median and range of the numbers given.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1}
    END {printf "%.3f (%.3f to %.3f)", v[int((NR + 1) / 2)], v[1], v[NR]}'
}

echo "$runs runs per loop, $rounds rounds; times are medians per run"
for p in "${!places[@]}"; do
  cd "${places[p]}"
  cp "$source_dir/examples/sample.raw" sample.raw
  for ((i = 0; i < runs; i++)); do ln sample.raw "s$i.raw"; done
  for mode in new replace; do
    declare -A times=()
    declare -a ratio_floor=() ratio_bare=() ratio_cp=() ratio_empty=() net_floor=()
    for ((k = 0; k < rounds; k++)); do
      declare -A t=()
      for name in "${names[@]}"; do
        t[$name]=$(loop "$name" "$mode")
        times[$name]+="${t[$name]} "
      done
      ratio_floor+=("$(awk -v a="${t[cart2polar]}" -v b="${t[floor]}" 'BEGIN {print a / b}')")
      ratio_bare+=("$(awk -v a="${t[cart2polar]}" -v b="${t[bare]}" 'BEGIN {print a / b}')")
      ratio_cp+=("$(awk -v a="${t[cart2polar]}" -v b="${t[cp]}" 'BEGIN {print a / b}')")
      ratio_empty+=("$(awk -v a="${t[cart2polar]}" -v b="${t[empty]}" 'BEGIN {print a / b}')")
      net_floor+=("$(awk -v a="${t[cart2polar]}" -v b="${t[floor]}" -v e="${t[empty]}" \
        'BEGIN {print (a - e) / (b - e)}')")
    done
    printf '%-5s %-7s' "${kinds[p]}" "$mode"
    for name in "${names[@]}"; do
      # shellcheck disable=SC2086  # a list of numbers
      printf '  %s %s us' "$name" "$(printf '%s\n' ${times[$name]} | sort -g |
        awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')"
    done
    echo
    echo "              cart2polar / floor $(stats "${ratio_floor[@]}"), net $(stats "${net_floor[@]}")"
    echo "              cart2polar / bare  $(stats "${ratio_bare[@]}")  / cp $(stats "${ratio_cp[@]}")" \
      " / empty $(stats "${ratio_empty[@]}")"
    unset times t ratio_floor ratio_bare ratio_cp ratio_empty net_floor
  done
  cd /
done
