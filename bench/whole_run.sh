#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole runs of cart2polar against cp of the same 65,536-byte file,
# against a minimal static C program that does the same read and write with no
# checks, and against an empty C program, each run N times in a shell loop, in
# paired rounds so that all see the same machine load. Prints each round and
# the median ratios.
#
# usage: bench/whole_run.sh [BUILD_DIR] [RUNS_PER_LOOP] [ROUNDS]
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
runs="${2:-200}"
rounds="${3:-7}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
cp "$source_dir/examples/sample.raw" sample.raw
printf 'int main(void){return 0;}\n' > empty.c
cc -O2 empty.c -o empty
cc -O2 -static "$source_dir/bench/bare_copy.c" -o bare

now() { date +%s%N; }
loop() {
  local start end
  start=$(now)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(now)
  echo $(((end - start) / 1000))
}

tool=() copy=() empty=() bare=()
for ((k = 0; k < rounds; k++)); do
  e=$(loop ./empty)
  c=$(loop cp sample.raw copy.raw)
  b=$(loop ./bare sample.raw)
  t=$(loop "$build/cart2polar" sample.raw)
  empty+=("$e") copy+=("$c") bare+=("$b") tool+=("$t")
  printf 'round %d: empty %6d us  cp %6d us  bare C %6d us  cart2polar %6d us  (%d runs each)\n' \
    "$k" "$e" "$c" "$b" "$t" "$runs"
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mt=$(median "${tool[@]}") mc=$(median "${copy[@]}") me=$(median "${empty[@]}") mb=$(median "${bare[@]}")
echo "median per run: empty $((me / runs)) us, cp $((mc / runs)) us, bare C $((mb / runs)) us," \
  "cart2polar $((mt / runs)) us"
echo "cart2polar / cp     = $(ratio "$mt" "$mc")"
echo "cart2polar / bare C = $(ratio "$mt" "$mb")"
echo "cart2polar / empty  = $(ratio "$mt" "$me")"
