// SPDX-License-Identifier: MIT
// web_native_timing: the native remap timed the way bench/web_bench.mjs times
// the WebAssembly one, for a ratio in one run. Prints the median, over ROUNDS
// rounds of CALLS calls after a warm-up, of the microseconds per call.
//
// usage: web_native_timing ROUNDS CALLS
#include <cart2polar/remap.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: web_native_timing ROUNDS CALLS\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int calls = std::atoi(argv[2]);
  static cart2polar::texture texture;
  static cart2polar::texture table;
  for (std::size_t i = 0; i < texture.size(); ++i) texture[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  for (int i = 0; i < calls; ++i) cart2polar::remap_to_polar(texture, table);
  std::vector<double> per_call;
  unsigned sink = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      texture[static_cast<std::size_t>(i) & 0xFFFF] ^=
          1;  // a new texture each call, as the others copy one in
      cart2polar::remap_to_polar(texture, table);
      sink += table[static_cast<std::size_t>(i) & 0xFFFF];
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    per_call.push_back(took.count() / calls);
  }
  std::sort(per_call.begin(), per_call.end());
  std::printf("%.2f %u\n", per_call[per_call.size() / 2], sink & 1);
  return 0;
}
