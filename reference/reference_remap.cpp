// SPDX-License-Identifier: MIT
// Reference remap: one cosine, one sine and two divisions per cell, left to right.
#include "reference_remap.h"

#include <cmath>

namespace cart2polar {

long reference_source_offset(int r, int phi) {
  const double theta = static_cast<double>(phi * 2) * 3.141592653589793 / 256.0;
  // Truncation toward zero happens before the centre is added.
  const int dx = static_cast<int>(std::cos(theta) * r * 128.0 / 255.0);
  const int dy = static_cast<int>(std::sin(theta) * r * 128.0 / 255.0);
  const long x = 128 + dx;
  const long y = 128 + dy;
  return y * 256 + x;
}

void reference_remap(const texture &texture_in, texture &texture_out) {
  for (int r = 0; r < 256; ++r) {
    for (int phi = 0; phi < 256; ++phi) {
      const long offset = reference_source_offset(r, phi) % static_cast<long>(texture_size);
      texture_out[static_cast<std::size_t>(r * 256 + phi)] =
          static_cast<std::uint8_t>((texture_in[static_cast<std::size_t>(offset)] & 0x0F) << 2);
    }
  }
}

}  // namespace cart2polar
