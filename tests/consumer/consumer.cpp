// consumer SOURCE RESULT: remaps one texture file through the installed library.
#include <cart2polar/remap.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3) {
    return 2;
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
