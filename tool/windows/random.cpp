// SPDX-License-Identifier: MIT
// The random source of temporary names on Windows.
#define _CRT_RAND_S  // rand_s, from the system's random source
#include <stdlib.h>
#include <windows.h>

#include "tempname.h"

namespace cart2polar {

std::uint64_t unpredictable_bits() {
  unsigned int low = 0;
  unsigned int high = 0;
  if (rand_s(&low) == 0 && rand_s(&high) == 0) {
    return static_cast<std::uint64_t>(high) << 32U | low;
  }
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return weak_bits(static_cast<std::uint64_t>(now.QuadPart), GetCurrentProcessId());
}

}  // namespace cart2polar
