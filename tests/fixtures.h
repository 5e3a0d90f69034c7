// SPDX-License-Identifier: MIT
// Test textures whose texels tell where they are, so a wrong cell names the
// position it sampled.
#ifndef CART2POLAR_TESTS_FIXTURES_H
#define CART2POLAR_TESTS_FIXTURES_H

#include <cstdint>

#include "cart2polar/remap.h"

namespace cart2polar::fixtures {

/// Texel at offset o holds nibble `nibble` (0 = lowest) of o in its low four
/// bits and unrelated noise in its high four bits, which the remap must ignore.
inline texture offset_nibble_texture(int nibble) {
  texture t{};
  for (std::size_t o = 0; o < t.size(); ++o) {
    const unsigned low = (o >> (4 * nibble)) & 0x0F;
    const unsigned high = (o * 7 + 3) & 0x0F;
    t[o] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return t;
}

/// A texture without symmetry: every byte from a small linear congruential
/// generator, all eight bits in use.
inline texture noise_texture(std::uint32_t seed) {
  texture t{};
  std::uint32_t state = seed;
  for (auto &texel : t) {
    state = state * 1664525u + 1013904223u;
    texel = static_cast<std::uint8_t>(state >> 24);
  }
  return t;
}

}  // namespace cart2polar::fixtures

#endif  // CART2POLAR_TESTS_FIXTURES_H
