// SPDX-License-Identifier: MIT
// Result names: the ".OUT" rule and the temporary name beside it.
#ifdef _WIN32
#define _CRT_RAND_S  // rand_s, from the system's random source
#include <stdlib.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outname.h"

namespace cart2polar {

bool make_outname(const char *argument, std::string &outname) {
  const char *strptr = std::strchr(argument, '.');
  if (strptr == nullptr) {
    return false;
  }
  outname.assign(argument, static_cast<std::size_t>(strptr - argument));
  outname += ".OUT";
  return true;
}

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

// What differs from run to run where no random source answers: the time,
// this run's addresses (laid out anew at each start) and a count of calls.
std::uint64_t weak_bits() {
  static std::uint64_t calls = 0;
  const int here = 0;
  std::uint64_t bits = mix(reinterpret_cast<std::uintptr_t>(&here) ^ ++calls);
#ifdef _WIN32
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  bits ^= mix(static_cast<std::uint64_t>(now.QuadPart) ^ GetCurrentProcessId());
#else
  struct timespec now {};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  bits ^= mix(static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
              static_cast<std::uint64_t>(now.tv_nsec) + static_cast<std::uint64_t>(getpid()));
#endif
  return bits;
}

}  // namespace

std::uint64_t unpredictable_bits() {
#ifdef _WIN32
  unsigned int low = 0;
  unsigned int high = 0;
  if (rand_s(&low) == 0 && rand_s(&high) == 0) {
    return static_cast<std::uint64_t>(high) << 32U | low;
  }
  return weak_bits();
#else
  std::uint64_t bits = 0;
  if (getentropy(&bits, sizeof bits) == 0) {
    return bits;
  }
  // A kernel without getrandom, or a filter that refuses it.
  const int saved = errno;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  bool read_whole = false;
  if (fd >= 0) {
    read_whole = ::read(fd, &bits, sizeof bits) == static_cast<ssize_t>(sizeof bits);
    (void)::close(fd);
  }
  errno = saved;
  return read_whole ? bits : weak_bits();
#endif
}

}  // namespace cart2polar
