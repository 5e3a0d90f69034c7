// SPDX-License-Identifier: MIT
// Polar remap: the fast form of the ring-by-angle resampling declared in remap.h.
#include "cart2polar/remap.h"

#include <array>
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

constexpr int quarter = angle_steps / 4;

// The source offset of the texel dx, dy away from the centre.
inline unsigned short offset_of(int dx, int dy) {
  return static_cast<unsigned short>(static_cast<unsigned>((centre + dy) * 256 + (centre + dx)) &
                                     offset_mask);
}

}  // namespace

void remap_to_polar(const texture &texture_in, texture &texture_out) {
  // The cosine and sine depend on the angle step alone, so they are computed
  // once per step rather than once per cell, and only for the first quarter
  // turn: the other three follow from it (see below).
  double cosines[quarter];
  double sines[quarter];
  for (int phi = 0; phi < quarter; ++phi) {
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

    // The first quarter turn's offsets, in a loop the compiler can vectorize.
    int dx[quarter];
    int dy[quarter];
    for (int phi = 0; phi < quarter; ++phi) {
      dx[phi] = static_cast<int>(cosines[phi] * radius);
      dy[phi] = static_cast<int>(sines[phi] * radius);
    }

    // A quarter turn further on, the cosine is minus the sine and the sine
    // the cosine. Truncation toward zero commutes with the change of sign,
    // and the computed values differ from the rotated ones by units in the
    // last place only, which move no cell for the reason above (values below
    // 1 in size truncate to 0 whatever their sign). So each offset of the
    // first quarter gives three more: (dx, dy) turns into (-dy, dx), (-dx,
    // -dy) and (dy, -dx). The exhaustive test holds this too.
    std::array<unsigned short, angle_steps> offsets;
    for (int phi = 0; phi < quarter; ++phi) {
      const int x = dx[phi];
      const int y = dy[phi];
      offsets[phi] = offset_of(x, y);
      offsets[phi + quarter] = offset_of(-y, x);
      offsets[phi + 2 * quarter] = offset_of(-x, -y);
      offsets[phi + 3 * quarter] = offset_of(y, -x);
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
