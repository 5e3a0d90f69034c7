// SPDX-License-Identifier: MIT
// Every cell's source offset, wrapped modulo 65,536, from the cell-by-cell
// formula: the table that remap_bench gathers through and that
// offset_table_source writes out for the safe floor's gather.
#ifndef CART2POLAR_BENCH_OFFSET_TABLE_H
#define CART2POLAR_BENCH_OFFSET_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reference_remap.h"

inline std::vector<std::uint16_t> offset_table() {
  std::vector<std::uint16_t> table(cart2polar::texture_size);
  for (int r = 0; r < 256; ++r) {
    for (int phi = 0; phi < 256; ++phi) {
      table[static_cast<std::size_t>(r * 256 + phi)] =
          static_cast<std::uint16_t>(cart2polar::reference_source_offset(r, phi) % 65536);
    }
  }
  return table;
}

#endif  // CART2POLAR_BENCH_OFFSET_TABLE_H
