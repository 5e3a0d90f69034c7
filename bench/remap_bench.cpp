// SPDX-License-Identifier: MIT
// Benchmark of the shipped remap against the cell-by-cell formula and against
// a plain gather through a table of offsets worked out before timing starts.
#include <benchmark/benchmark.h>

#include <vector>

#include "cart2polar/remap.h"
#include "offset_table.h"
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

// The least a remap can do once its offsets are known: one load of the
// offset, one of the texel and one store per cell, four cells a step as in
// the shipped remap, then the texel rule over the whole result, sixteen bytes
// a step. Kept out of line, like the shipped remap, so that both are called
// the same way.
[[gnu::noinline]] void gather(const std::uint16_t *table, const cart2polar::texture &in,
                              cart2polar::texture &out) {
  for (std::size_t i = 0; i < cart2polar::texture_size; i += 4) {
    out[i] = in[table[i]];
    out[i + 1] = in[table[i + 1]];
    out[i + 2] = in[table[i + 2]];
    out[i + 3] = in[table[i + 3]];
  }
  for (std::uint8_t &cell : out) {
    cell = static_cast<std::uint8_t>((cell & 0x0F) << 2);
  }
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

void BM_table_gather(benchmark::State &state) {
  const cart2polar::texture source = source_texture();
  const std::vector<std::uint16_t> table = offset_table();
  cart2polar::texture result;
  for (auto _ : state) {
    gather(table.data(), source, result);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_table_gather);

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
