// SPDX-License-Identifier: MIT
// Benchmark of the shipped remap against the cell-by-cell formula.
#include <benchmark/benchmark.h>

#include "cart2polar/remap.h"
#include "reference_remap.h"

namespace {

cart2polar::texture source_texture() {
  cart2polar::texture t;
  unsigned state = 12345;
  for (auto &texel : t) {
    state = state * 1664525u + 1013904223u;
    texel = static_cast<std::uint8_t>(state >> 24);
  }
  return t;
}

void BM_remap_to_polar(benchmark::State &state) {
  const cart2polar::texture source = source_texture();
  cart2polar::texture result;
  for (auto _ : state) {
    cart2polar::remap_to_polar(source, result);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_remap_to_polar);

void BM_reference_remap(benchmark::State &state) {
  const cart2polar::texture source = source_texture();
  cart2polar::texture result;
  for (auto _ : state) {
    cart2polar::reference_remap(source, result);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_reference_remap);

}  // namespace

BENCHMARK_MAIN();
