// SPDX-License-Identifier: MIT
// The random source of temporary names on Linux and other POSIX systems.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "tempname.h"

namespace cart2polar {

std::uint64_t unpredictable_bits() {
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
  if (read_whole) {
    return bits;
  }
  struct timespec now {};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  return weak_bits(
      static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec),
      static_cast<std::uint64_t>(getpid()));
}

}  // namespace cart2polar
