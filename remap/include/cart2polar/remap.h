// SPDX-License-Identifier: MIT
// Polar remap: resamples a 256 x 256 Cartesian texture into rings and angle steps.
//
// ABOUT
//   A texture is 65,536 bytes: 256 rows of 256 one-byte texels, rows stored one
//   after another, so the texel in row v, column u lies at offset v * 256 + u.
//   A texture file holds exactly those bytes in offset order, nothing else.
//
//   The source is Cartesian: column x and row y, centre at column 128, row 128.
//   The result is polar: row r is a ring r * 128 / 255 texels from the centre
//   (ring 0 is the centre, ring 255 lies 128 texels out) and column phi is an
//   angle step of 1/256 turn, counted from the +column direction towards +row.
//
// CONTRACT
//   remap_to_polar reads every byte it needs from the source and writes all
//   65,536 result bytes. Each result byte is the sampled texel's low four bits
//   shifted left by two (0, 4, ..., 60); the high four bits of the source are
//   ignored. The result depends on the source bytes alone, the function keeps
//   no state, does no I/O and cannot fail.
//
//   The sampled offset is y * 256 + x taken linearly and then modulo 65,536.
//   That keeps every read inside the source: ring 255, angle step 0 samples
//   row 129, column 0, and ring 255, angle step 64 samples row 0, column 128.
#ifndef CART2POLAR_REMAP_H
#define CART2POLAR_REMAP_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "cart2polar/export.h"

namespace cart2polar {

/// Texels along one side of a texture.
constexpr std::size_t texture_side = 256;

/// Bytes in one texture, and in one texture file.
constexpr std::size_t texture_size = texture_side * texture_side;

/// 256 rows of 256 one-byte texels, row-major.
using texture = std::array<std::uint8_t, texture_size>;

/// Fills texture_out (ring r, angle step phi at offset r * 256 + phi) from the
/// Cartesian texture_in. The two must not overlap.
CART2POLAR_API void remap_to_polar(const texture &texture_in, texture &texture_out);

}  // namespace cart2polar

#endif  // CART2POLAR_REMAP_H
