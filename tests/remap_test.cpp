// SPDX-License-Identifier: MIT
// Tests of remap_to_polar: which texel each cell samples and what it stores.
#include "cart2polar/remap.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"
#include "reference_remap.h"

namespace cart2polar {
namespace {

constexpr std::size_t centre_offset = 128 * 256 + 128;  // 32,896

std::size_t cell(int r, int phi) { return static_cast<std::size_t>(r) * 256 + static_cast<std::size_t>(phi); }

// The source offset every result cell sampled, read back from four remaps of
// textures that each hold one nibble of their own offsets.
std::vector<unsigned> sampled_offsets(void (*remap)(const texture &, texture &)) {
  std::vector<unsigned> offsets(texture_size, 0);
  for (int nibble = 0; nibble < 4; ++nibble) {
    const texture source = fixtures::offset_nibble_texture(nibble);
    texture result;
    result.fill(0xFF);  // every cell must be overwritten
    remap(source, result);
    for (std::size_t i = 0; i < texture_size; ++i) {
      offsets[i] |= static_cast<unsigned>(result[i] >> 2) << (4 * nibble);
    }
  }
  return offsets;
}

const std::vector<unsigned> &shipped_offsets() {
  static const std::vector<unsigned> offsets = sampled_offsets(remap_to_polar);
  return offsets;
}

struct worked_cell {
  int r;
  int phi;
  unsigned source_offset;
};

// Ring, angle step and the source offset each must sample, worked out by
// hand from the geometry; the offset of ring 255, angle step 0 is row 129,
// column 0, reached linearly.
const worked_cell worked_cells[] = {
    {0, 77, 32896},   {2, 128, 32895},   {37, 200, 28291},  {100, 10, 36016},
    {100, 96, 41821}, {128, 192, 16512}, {200, 160, 14906}, {255, 0, 33024},
    {255, 32, 56026}, {255, 128, 32768}, {255, 192, 128},   {255, 255, 32255},
};

TEST(remap_to_polar, worked_cells_sample_their_source_offsets) {
  for (const worked_cell &w : worked_cells) {
    SCOPED_TRACE(testing::Message() << "ring " << w.r << ", angle step " << w.phi);
    EXPECT_EQ(shipped_offsets()[cell(w.r, w.phi)], w.source_offset);
    EXPECT_EQ(reference_source_offset(w.r, w.phi), static_cast<long>(w.source_offset));
  }
}

TEST(remap_to_polar, ring_255_reaches_128_texels_out_on_all_four_axes) {
  // Columns 256 and 0, rows 256 and 0 around the centre.
  EXPECT_EQ(reference_source_offset(255, 0), 128 * 256 + 256);
  EXPECT_EQ(reference_source_offset(255, 64), 256 * 256 + 128);
  EXPECT_EQ(reference_source_offset(255, 128), 128 * 256 + 0);
  EXPECT_EQ(reference_source_offset(255, 192), 0 * 256 + 128);
}

TEST(remap_to_polar, cell_past_the_source_end_wraps_to_row_0) {
  // Ring 255, angle step 64 points at row 256, column 128: 65,664, wrapped to 128.
  EXPECT_EQ(shipped_offsets()[cell(255, 64)], 128u);
  EXPECT_EQ(cell(255, 64), 65344u);
}

TEST(remap_to_polar, rings_0_and_1_sample_only_the_centre) {
  for (int r = 0; r < 2; ++r) {
    for (int phi = 0; phi < 256; ++phi) {
      ASSERT_EQ(shipped_offsets()[cell(r, phi)], centre_offset) << "ring " << r << ", angle step " << phi;
    }
  }
  EXPECT_EQ(shipped_offsets()[cell(2, 128)], centre_offset - 1);
}

TEST(remap_to_polar, centre_feeds_740_cells) {
  int count = 0;
  for (unsigned offset : shipped_offsets()) {
    count += offset == centre_offset ? 1 : 0;
  }
  EXPECT_EQ(count, 740);
}

TEST(remap_to_polar, samples_the_same_offset_as_the_formula_in_every_cell) {
  const std::vector<unsigned> &shipped = shipped_offsets();
  int mismatches = 0;
  for (int r = 0; r < 256; ++r) {
    for (int phi = 0; phi < 256; ++phi) {
      const unsigned expected = static_cast<unsigned>(reference_source_offset(r, phi)) % texture_size;
      if (shipped[cell(r, phi)] != expected && ++mismatches <= 10) {
        ADD_FAILURE() << "ring " << r << ", angle step " << phi << " sampled " << shipped[cell(r, phi)]
                      << ", formula gives " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(remap_to_polar, offset_map_matches_the_recorded_one) {
  // FNV-1a over all 65,536 sampled offsets, two bytes each, low byte first,
  // in result order. Recorded from an independent evaluation of the formula;
  // glibc's cosine and sine on x86-64 and on 64-bit ARM, and mingw-w64's,
  // give the same map. A change here
  // with the formula test still passing points at the platform's libm.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned offset : shipped_offsets()) {
    for (int byte = 0; byte < 2; ++byte) {
      hash ^= (offset >> (8 * byte)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  EXPECT_EQ(hash, 0x83484c314074f8daull);
}

TEST(remap_to_polar, matches_the_reference_byte_for_byte_on_noise) {
  const texture source = fixtures::noise_texture(0x5eed);
  texture shipped;
  texture reference;
  shipped.fill(0xAA);
  reference.fill(0x55);
  remap_to_polar(source, shipped);
  reference_remap(source, reference);
  EXPECT_TRUE(shipped == reference);
}

TEST(remap_to_polar, keeps_the_low_four_bits_times_four) {
  struct case_ {
    std::uint8_t texel;
    std::uint8_t stored;
  };
  const case_ cases[] = {{0xF7, 28}, {0x10, 0}, {0x0F, 60}, {0xFF, 60}, {0x00, 0}, {0x81, 4}};
  for (const case_ &c : cases) {
    // A uniform source gives that value in every cell, the wrapped one included.
    texture source;
    source.fill(c.texel);
    texture result;
    result.fill(0xEE);
    remap_to_polar(source, result);
    std::size_t wrong = 0;
    for (std::uint8_t stored : result) {
      wrong += stored != c.stored ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "texel 0x" << std::hex << int{c.texel};
  }
}

TEST(remap_to_polar, depends_on_nothing_but_the_source) {
  const texture first_source = fixtures::noise_texture(1);
  const texture second_source = fixtures::noise_texture(2);
  texture first;
  texture again;
  texture between;
  remap_to_polar(first_source, first);
  remap_to_polar(second_source, between);
  remap_to_polar(first_source, again);
  EXPECT_TRUE(first == again);
  EXPECT_FALSE(first == between);
}

}  // namespace
}  // namespace cart2polar
