#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The remap's time as a ratio to the plain gather through a table of offsets
# worked out beforehand, both measured in the same remap_bench runs, their
# repetitions interleaved so that both see the same machine load. Each round
# is one run of remap_bench; prints each round's median times and ratio, then
# the median ratio over the rounds and its range.
#
# usage: bench/remap_ratio.sh [BUILD_DIR] [ROUNDS] [REPETITIONS]
set -euo pipefail

bench="${1:-build}/remap_bench"
rounds="${2:-9}"
repetitions="${3:-15}"

ratios=()
for ((k = 0; k < rounds; k++)); do
  line=$("$bench" --benchmark_filter='BM_remap_to_polar|BM_table_gather' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.05 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ {gsub(/"/, "", $1); t[$1] = $3}
      END {r = t["BM_remap_to_polar_median"]; g = t["BM_table_gather_median"];
           printf "%.0f %.0f %.3f\n", r, g, r / g}')
  read -r remap gather ratio <<<"$line"
  printf 'round %d: remap %6d ns  gather %6d ns  ratio %s\n' "$k" "$remap" "$gather" "$ratio"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1}
  END {printf "remap / gather: median %.3f, range %.3f to %.3f over %d rounds\n", v[int((NR + 1) / 2)], v[1], v[NR], NR}'
