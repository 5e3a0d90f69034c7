// SPDX-License-Identifier: MIT
// make_sample: writes the bundled sample texture, a pattern built to show the
// polar layout: rings around the centre become rows, the eight sectors become
// bands of columns, and an "F" in one quadrant shows any flip or swap of axes.
// Integer arithmetic only, so every machine writes the same bytes.
#include <cstdio>
#include <cstdlib>

namespace {

int isqrt(int n) {
  int root = 0;
  while ((root + 1) * (root + 1) <= n) {
    ++root;
  }
  return root;
}

bool in_box(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

unsigned char texel(int x, int y) {
  // The letter F, upright, in the quadrant of growing columns and shrinking rows.
  if (in_box(x, y, 150, 30, 166, 110) || in_box(x, y, 150, 30, 230, 45) || in_box(x, y, 150, 63, 205, 77)) {
    return 15;
  }
  const int dx = x - 128;
  const int dy = y - 128;
  const int distance = isqrt(dx * dx + dy * dy);
  if (distance >= 128) {
    return static_cast<unsigned char>(x / 64);  // corners: a ramp along the columns
  }
  // Sector 0..7 counted from the +column axis towards +row.
  const int ax = std::abs(dx);
  const int ay = std::abs(dy);
  int sector = 0;
  if (dy >= 0) {
    sector = dx > 0 ? (ax > ay ? 0 : 1) : (ay > ax ? 2 : 3);
  } else {
    sector = dx <= 0 ? (ax > ay ? 4 : 5) : (ay > ax ? 6 : 7);
  }
  const int ring = distance / 12;
  return static_cast<unsigned char>((ring % 2 == 0 ? 1 : 6) + sector);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample FILE\n");
    return 2;
  }
  unsigned char texture[256 * 256];
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      texture[y * 256 + x] = texel(x, y);
    }
  }
  std::FILE *file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(texture, 1, sizeof texture, file) == sizeof texture;
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
