// SPDX-License-Identifier: MIT
// Temporary names: their form and the weak bits behind a random source.
#include "tempname.h"

#include <cstdio>

namespace cart2polar {

void make_tempname(unsigned long process, std::uint64_t unpredictable, tempname_text &name) {
  // At most 12 + 20 + 1 + 16 + 4 characters and the NUL.
  (void)std::snprintf(name.text, sizeof name.text, ".cart2polar-%lu-%016llx.tmp", process,
                      static_cast<unsigned long long>(unpredictable));
}

namespace {

// Spreads the bits of x over the whole word (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30U;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27U;
  x *= 0x94D049BB133111EBULL;
  return x ^ (x >> 31U);
}

}  // namespace

std::uint64_t weak_bits(std::uint64_t moment, std::uint64_t process) {
  static std::uint64_t calls = 0;
  const int here = 0;
  return mix(reinterpret_cast<std::uintptr_t>(&here) ^ ++calls) ^ mix(moment ^ process);
}

}  // namespace cart2polar
