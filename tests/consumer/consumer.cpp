// SPDX-License-Identifier: MIT
// consumer SOURCE RESULT: remaps one texture file through the installed library.
//
// Built against an installed cart2polar (CMake package, pkg-config or meson)
// or as part of a parent project. It first checks the version header: the
// string agrees with its parts and, when the build passes
// CART2POLAR_EXPECTED_VERSION (the version the package reports), with that.
#include <cart2polar/remap.h>
#include <cart2polar/version.h>

#include <cstdio>
#include <cstring>

namespace {

bool version_is_consistent() {
  char parts[48];
  std::snprintf(parts, sizeof parts, "%d.%d.%d", CART2POLAR_VERSION_MAJOR, CART2POLAR_VERSION_MINOR,
                CART2POLAR_VERSION_PATCH);
  if (std::strcmp(parts, CART2POLAR_VERSION) != 0) {
    std::fprintf(stderr, "version.h: parts %s, string %s\n", parts, CART2POLAR_VERSION);
    return false;
  }
#ifdef CART2POLAR_EXPECTED_VERSION
  if (std::strcmp(CART2POLAR_VERSION, CART2POLAR_EXPECTED_VERSION) != 0) {
    std::fprintf(stderr, "version.h says %s, the package %s\n", CART2POLAR_VERSION,
                 CART2POLAR_EXPECTED_VERSION);
    return false;
  }
#endif
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    return 2;
  }
  if (!version_is_consistent()) {
    return 3;
  }
  static cart2polar::texture source{};
  static cart2polar::texture result{};
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fread(source.data(), 1, source.size(), in) != source.size()) {
    return 1;
  }
  std::fclose(in);
  cart2polar::remap_to_polar(source, result);
  std::FILE *out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    return 1;
  }
  const bool written = std::fwrite(result.data(), 1, result.size(), out) == result.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
