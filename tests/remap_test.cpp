// SPDX-License-Identifier: MIT
// Tests of remap_to_polar: which texel each cell samples and what it stores.
#include "cart2polar/remap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "fixtures.h"
#include "quarter_turn.h"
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
  int row;  // where the geometry points, before the offset wraps at 65,536
  int column;
};

// Ring, angle step and the texel each must sample, worked out by hand from
// the geometry. Ring 255 reaches 128 texels out on all four axes: column 256
// of row 128 is column 0 of row 129, reached linearly, and row 256 lies past
// the source's end, so that cell samples row 0 instead.
const worked_cell worked_cells[] = {
    {0, 77, 128, 128},   {2, 128, 128, 127}, {37, 200, 110, 131},  {100, 10, 140, 176}, {100, 96, 163, 93},
    {128, 192, 64, 128}, {200, 160, 58, 58}, {255, 0, 128, 256},   {255, 32, 218, 218}, {255, 64, 256, 128},
    {255, 128, 128, 0},  {255, 192, 0, 128}, {255, 255, 125, 255},
};

// The remap's cosines and sines are stored; each must be what std::cos and
// std::sin give for its angle step in double precision, rounded once to
// single precision. A failure prints the right value as the literal to store.
TEST(quarter_turn, stores_the_cosine_and_sine_of_each_step_rounded_once) {
  constexpr double pi = 3.141592653589793;
  for (int k = 0; k < quarter_turn::steps; ++k) {
    const double theta = static_cast<double>(k * 2) * pi / 256.0;
    const auto step = static_cast<std::size_t>(k);
    const struct {
      const char *what;
      float stored;
      float rounded;
    } values[] = {{"cosine", quarter_turn::cosines[step], static_cast<float>(std::cos(theta))},
                  {"sine", quarter_turn::sines[step], static_cast<float>(std::sin(theta))}};
    for (const auto &v : values) {
      char literal[32];
      std::snprintf(literal, sizeof literal, "%af", static_cast<double>(v.rounded));
      EXPECT_EQ(v.stored, v.rounded) << v.what << " of step " << k << " should be " << literal;
    }
  }
}

TEST(remap_to_polar, worked_cells_sample_their_source_texels) {
  for (const worked_cell &w : worked_cells) {
    SCOPED_TRACE(testing::Message() << "ring " << w.r << ", angle step " << w.phi);
    const long offset = static_cast<long>(w.row) * 256 + w.column;
    EXPECT_EQ(shipped_offsets()[cell(w.r, w.phi)], static_cast<unsigned>(offset % 65536));
    EXPECT_EQ(reference_source_offset(w.r, w.phi), offset);
  }
}

TEST(remap_to_polar, cell_past_the_source_end_wraps_to_row_0) {
  // Ring 255, angle step 64 (the result's byte 65,344) points at row 256,
  // column 128: offset 65,664, wrapped to 128. Ring 255, angle step 192 (byte
  // 65,472) samples that texel too, and no other cell does.
  texture source{};
  source[128] = 0x0F;
  texture result;
  result.fill(0xFF);
  remap_to_polar(source, result);
  std::vector<std::size_t> lit;
  for (std::size_t i = 0; i < texture_size; ++i) {
    if (result[i] != 0) {
      lit.push_back(i);
    }
  }
  EXPECT_EQ(lit, (std::vector<std::size_t>{65344, 65472}));
  EXPECT_EQ(result[65344], 60);
  EXPECT_EQ(result[65472], 60);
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
  // the remap's cosines and sines are stored, so every platform gives this
  // map. A change here with the formula test still passing points at the
  // platform's cosine in the formula.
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
