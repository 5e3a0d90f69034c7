// SPDX-License-Identifier: MIT
// Polar remap: the fast form of the ring-by-angle resampling declared in remap.h.
#include "cart2polar/remap.h"

#include <cmath>

namespace cart2polar {
namespace {

constexpr int angle_steps = 256;
constexpr int rings = 256;
constexpr int centre = 128;
constexpr double pi = 3.141592653589793;

// The sampled offset wraps at the texture's end; only ring 255, angle step 64
// (row 256) reaches past it, and lands on row 0.
constexpr unsigned offset_mask = texture_size - 1;

constexpr unsigned texel_mask = 0x0F;
constexpr unsigned texel_shift = 2;

}  // namespace

void remap_to_polar(const texture &texture_in, texture &texture_out) {
  // The cosine and sine depend on the angle step alone, so they are computed
  // once per step rather than once per cell.
  double cosines[angle_steps];
  double sines[angle_steps];
  for (int phi = 0; phi < angle_steps; ++phi) {
    const double theta = static_cast<double>(phi * 2) * pi / 256.0;
    cosines[phi] = std::cos(theta);
    sines[phi] = std::sin(theta);
  }

  for (int r = 0; r < rings; ++r) {
    // The offset is defined as ((cos * r) * 128) / 255, truncated toward zero.
    // Scaling the ring once, cos * (r * 128 / 255), trades two divisions per
    // cell for one multiplication and moves no cell:
    // - where cos or sin is exactly 0 or +-1 both forms are the same correctly
    //   rounded value, so ring 255 still reaches +-128 on the four axes;
    // - everywhere else the forms differ by a few units in the last place,
    //   while no offset lies within 0.00007 of a nonzero integer, and values
    //   near zero keep their sign.
    // The exhaustive test against the cell-by-cell formula holds this.
    const double radius = static_cast<double>(r) * 128.0 / 255.0;

    // Offsets first, in a loop the compiler can vectorize.
    unsigned short offsets[angle_steps];
    for (int phi = 0; phi < angle_steps; ++phi) {
      const int dx = static_cast<int>(cosines[phi] * radius);
      const int dy = static_cast<int>(sines[phi] * radius);
      const unsigned offset = static_cast<unsigned>((centre + dy) * 256 + (centre + dx));
      offsets[phi] = static_cast<unsigned short>(offset & offset_mask);
    }

    // Then the gather, which cannot be vectorized, kept to a plain copy.
    std::uint8_t *ring = texture_out.data() + static_cast<std::size_t>(r) * angle_steps;
    for (int phi = 0; phi < angle_steps; ++phi) {
      ring[phi] = texture_in[offsets[phi]];
    }
  }

  // The texel rule applied to the whole result at once, sixteen bytes a step.
  for (std::uint8_t &cell : texture_out) {
    cell = static_cast<std::uint8_t>((cell & texel_mask) << texel_shift);
  }
}

}  // namespace cart2polar
