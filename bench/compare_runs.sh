#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole runs of several cart2polar executables (two builds, or a build
# and an older commit's) in interleaved shell loops, beside cp of the same
# file and the minimal static C copy of whole_run.sh, so that all of them see
# the same machine load. Prints each one's median time per run and its ratio
# to the bare copy and to cp.
#
# usage: bench/compare_runs.sh ROUNDS RUNS_PER_LOOP NAME=EXECUTABLE ...
# e.g.:  bench/compare_runs.sh 21 100 new=build/cart2polar old=../old/build/cart2polar
set -euo pipefail

rounds="$1" runs="$2"
shift 2
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
names=(bare cp) commands=("./bare sample.raw" "cp sample.raw copy.raw")
for pair in "$@"; do
  names+=("${pair%%=*}")
  commands+=("$(cd "$(dirname "${pair#*=}")" && pwd)/$(basename "${pair#*=}") sample.raw")
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
cp "$source_dir/examples/sample.raw" sample.raw
cc -O2 -static "$source_dir/bench/bare_copy.c" -o bare

# Microseconds per run of one loop of the command.
loop() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do $1 >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

declare -a times
for ((k = 0; k < rounds; k++)); do
  for j in "${!names[@]}"; do times[j]+="$(loop "${commands[j]}") "; done
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# shellcheck disable=SC2086  # each entry is a list of words
bare=$(median ${times[0]}) copy=$(median ${times[1]})
for j in "${!names[@]}"; do
  # shellcheck disable=SC2086
  m=$(median ${times[j]})
  awk -v n="${names[j]}" -v m="$m" -v b="$bare" -v c="$copy" \
    'BEGIN {printf "%-12s %6d us per run   / bare C %.3f   / cp %.3f\n", n, m, m / b, m / c}'
done
