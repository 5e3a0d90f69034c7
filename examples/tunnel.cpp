// SPDX-License-Identifier: MIT
// tunnel: renders frames of a tunnel effect that reads a polar table made by the
// remap library, as a stream of PGM pictures (one after another in one file).
//
// usage: tunnel TEXTURE FRAMES OUT.pgm
//
// Each screen pixel's ring and angle step are worked out once, with the
// trigonometry; every frame then costs two additions and one table lookup per
// pixel: the ring moves on by 4 per frame (flying in) and the angle step sways
// to and fro, so that after 64 frames both are back where they began.
#include <cart2polar/remap.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int width = 200;
constexpr int height = 150;
constexpr double pi = 3.14159265358979323846;

struct lookup {
  std::uint8_t ring;   // depth into the tunnel: near the middle, far away
  std::uint8_t angle;  // angle step around the middle, 256 to a turn
  std::uint8_t light;  // 0-8: the far end fades to black
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tunnel TEXTURE FRAMES OUT.pgm\n");
    return 2;
  }
  const int frames = std::atoi(argv[2]);
  static cart2polar::texture texture{};
  static cart2polar::texture table{};
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t got = std::fread(texture.data(), 1, texture.size(), in);
  std::fclose(in);
  if (got != texture.size()) {
    std::fprintf(stderr, "%s: not a 65,536-byte texture\n", argv[1]);
    return 1;
  }
  cart2polar::remap_to_polar(texture, table);

  // The trigonometry, once per pixel.
  std::vector<lookup> screen(width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - width / 2 + 0.5;
      const double dy = y - height / 2 + 0.5;
      const double distance = std::sqrt(dx * dx + dy * dy);
      const double turn = std::atan2(dy, dx) / (2 * pi);  // -0.5 to 0.5, from +x towards +y
      lookup &cell = screen[y * width + x];
      cell.ring = static_cast<std::uint8_t>(static_cast<int>(4096.0 / distance) & 255);
      cell.angle = static_cast<std::uint8_t>(static_cast<int>(std::floor(turn * 256)) & 255);
      cell.light = static_cast<std::uint8_t>(distance >= 64 ? 8 : distance / 8);
    }
  }

  std::FILE *out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  std::vector<std::uint8_t> picture(width * height);
  for (int frame = 0; frame < frames; ++frame) {
    const int forward = frame * 4;
    const int turn = static_cast<int>(std::lround(12 * std::sin(2 * pi * frame / 64)));
    for (std::size_t i = 0; i < screen.size(); ++i) {
      const lookup &cell = screen[i];
      // The table's rows are 256 bytes: ring * 256 + angle step, both wrapping.
      const std::uint8_t ring = static_cast<std::uint8_t>(cell.ring + forward);
      const std::uint8_t angle = static_cast<std::uint8_t>(cell.angle + turn);
      const int value = table[ring * 256 + angle];  // 0, 4, ..., 60
      picture[i] = static_cast<std::uint8_t>(value / 4 * cell.light * 255 / (15 * 8));
    }
    // Each frame's write is looked at: a full disk stops the run here.
    if (std::fprintf(out, "P5\n%d %d\n255\n", width, height) < 0 ||
        std::fwrite(picture.data(), 1, picture.size(), out) != picture.size()) {
      std::perror(argv[3]);
      std::fclose(out);
      return 1;
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
