// SPDX-License-Identifier: MIT
// Polar remap: the fast form of the ring-by-angle resampling declared in remap.h.
#include "cart2polar/remap.h"

#include <array>
#include <cstdint>

#include "quarter_turn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cart2polar {
namespace {

constexpr int angle_steps = 256;
constexpr int rings = 256;
constexpr int centre = 128;

// The sampled offset wraps at the texture's end, as a 16-bit number does;
// only ring 255, angle step 64 (row 256) reaches past it, and lands on row 0.
static_assert(texture_size == 65536, "offsets are 16-bit");

constexpr unsigned texel_mask = 0x0F;
constexpr unsigned texel_shift = 2;

constexpr int quarter = quarter_turn::steps;
static_assert(quarter * 4 == angle_steps, "four quarter turns");

// The source offset of the centre, row 128, column 128.
constexpr unsigned centre_offset = centre * 256 + centre;

using quarter_turn::cosines;
using quarter_turn::sines;
using ring_table = std::array<std::uint16_t, angle_steps>;

// Angle steps whose offsets one call of block_offsets works out.
constexpr int block = 8;

// The source offsets of one ring's cells at angle steps phi to phi + 7 and
// the same steps of the other three quarters, 32 cells, from the stored
// cosines and sines of the first quarter turn and the ring's radius.
//
// Each offset of the first quarter, (dx, dy) = (cos * radius, sin * radius)
// truncated toward zero, gives three more: a quarter turn further on the
// cosine is minus the sine and the sine the cosine, truncation toward zero
// commutes with the change of sign, and the computed values differ from the
// rotated ones by units in the last place only, which move no cell for the
// reason given in remap_to_polar (values below 1 in size truncate to 0
// whatever their sign). So (dx, dy) turns into (-dy, dx), (-dx, -dy) and
// (dy, -dx). In 16 bits, which wrap at the texture's size, the offset of
// (x, y) is the centre's plus y * 256 + x, so the four are the centre's plus
// and minus a = dy * 256 + dx and b = dx * 256 - dy. The exhaustive test
// holds this too.
#if defined(__SSE2__)
// SSE2, in every x86-64: four products a step, and the truncated values
// narrowed to 16 bits by one instruction, which the compiler does not find.
// The portable loops below give the same offsets; this form is x86 by intent.
inline void block_offsets(float radius, int phi, ring_table &offsets) {
  const __m128 r = _mm_set1_ps(radius);
  const __m128i centre16 = _mm_set1_epi16(static_cast<short>(centre_offset));
  const __m128i dx = _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(&cosines[phi]), r)),
                                     _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(&cosines[phi + 4]), r)));
  const __m128i dy = _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(&sines[phi]), r)),
                                     _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(&sines[phi + 4]), r)));
  const __m128i a = _mm_add_epi16(_mm_slli_epi16(dy, 8), dx);
  const __m128i b = _mm_sub_epi16(_mm_slli_epi16(dx, 8), dy);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&offsets[phi]), _mm_add_epi16(centre16, a));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&offsets[phi + quarter]), _mm_add_epi16(centre16, b));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&offsets[phi + 2 * quarter]), _mm_sub_epi16(centre16, a));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&offsets[phi + 3 * quarter]), _mm_sub_epi16(centre16, b));
}
#else
// Elsewhere plain loops, which the compiler vectorizes for the target.
inline void block_offsets(float radius, int phi, ring_table &offsets) {
  std::array<std::int16_t, block> dx;
  std::array<std::int16_t, block> dy;
  for (int i = 0; i < block; ++i) {
    dx[i] = static_cast<std::int16_t>(static_cast<int>(cosines[phi + i] * radius));
    dy[i] = static_cast<std::int16_t>(static_cast<int>(sines[phi + i] * radius));
  }
  for (int i = 0; i < block; ++i) {
    const auto a = static_cast<std::uint16_t>(dy[i] * 256 + dx[i]);
    const auto b = static_cast<std::uint16_t>(dx[i] * 256 - dy[i]);
    offsets[phi + i] = static_cast<std::uint16_t>(centre_offset + a);
    offsets[phi + i + quarter] = static_cast<std::uint16_t>(centre_offset + b);
    offsets[phi + i + 2 * quarter] = static_cast<std::uint16_t>(centre_offset - a);
    offsets[phi + i + 3 * quarter] = static_cast<std::uint16_t>(centre_offset - b);
  }
}
#endif

// The radius of ring r in texels, in single precision (see remap_to_polar).
inline float radius_of(int r) { return static_cast<float>(static_cast<double>(r) * 128.0 / 255.0); }

}  // namespace

void remap_to_polar(const texture &texture_in, texture &texture_out) {
  // The offset is defined as ((cos * r) * 128) / 255 in double precision,
  // truncated toward zero. It is taken here as cos * (r * 128 / 255) in
  // single precision, which moves no cell:
  // - where cos or sin is exactly 0 or 1, both forms are the same value
  //   exactly, so ring 255 still reaches 128 on the axes;
  // - everywhere else no offset lies within 0.000078 of a nonzero integer,
  //   while the single-precision product, with the cosine and the radius
  //   each rounded to single precision once, is within three units in its
  //   last place, 0.000023 at 128, of the defined value; and in the first
  //   quarter turn no value is below 0, so all below 1 truncate to 0.
  // Four lanes a step instead of two, in every vector unit.
  // The exhaustive test against the cell-by-cell formula holds this.
  //
  // Each ring's offsets are worked out while the ring before it is gathered,
  // a block of 32 offsets beside each 32 cells of the gather, so that the
  // arithmetic and the loads of the gather overlap instead of taking turns;
  // this saves about a tenth of the remap on x86-64. The last round works out
  // the offsets of a ring 256, which nothing reads.
  std::array<ring_table, 2> offsets;
  for (int phi = 0; phi < quarter; phi += block) {
    block_offsets(radius_of(0), phi, offsets[0]);
  }
  for (int r = 0; r < rings; ++r) {
    const ring_table &current = offsets[static_cast<std::size_t>(r % 2)];
    ring_table &next = offsets[static_cast<std::size_t>((r + 1) % 2)];
    const float next_radius = radius_of(r + 1);

    // The gather cannot be vectorized; it is kept to a plain copy four cells
    // a step (one cell a step costs the whole remap a fifth to two fifths
    // more on x86-64). Then the texel rule over the ring while it is at hand,
    // sixteen bytes a step.
    std::uint8_t *ring = texture_out.data() + static_cast<std::size_t>(r) * angle_steps;
    for (int phi = 0; phi < quarter; phi += block) {
      block_offsets(next_radius, phi, next);
      const int first = phi * 4;
      for (int cell = first; cell < first + 4 * block; cell += 4) {
        ring[cell] = texture_in[current[cell]];
        ring[cell + 1] = texture_in[current[cell + 1]];
        ring[cell + 2] = texture_in[current[cell + 2]];
        ring[cell + 3] = texture_in[current[cell + 3]];
      }
    }
    for (int phi = 0; phi < angle_steps; ++phi) {
      ring[phi] = static_cast<std::uint8_t>((ring[phi] & texel_mask) << texel_shift);
    }
  }
}

}  // namespace cart2polar
