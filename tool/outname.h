// SPDX-License-Identifier: MIT
// Result names: which file a run writes, and the temporary file it writes first.
#ifndef CART2POLAR_OUTNAME_H
#define CART2POLAR_OUTNAME_H

#include <cstdint>
#include <string>

namespace cart2polar {

/// Forms the result name from the argument: everything from its first '.' on,
/// directory parts included, is replaced by ".OUT" ("a.b.c" gives "a.OUT",
/// "dir.old/pic.raw" gives "dir.OUT"). There is no length limit. Gives false,
/// leaving outname as it was, when the argument holds no '.'.
bool make_outname(const char *argument, std::string &outname);

/// A temporary file's name within the result's folder, in room of its own:
/// forming one allocates nothing, so it can be done while a temporary file
/// exists and the heap is exhausted.
struct tempname_text {
  char text[64];
};

/// Forms ".cart2polar-<process>-<16 hexadecimal digits of unpredictable>.tmp":
/// hidden, and not to be foreseen by another user who would take the name
/// first.
void make_tempname(unsigned long process, std::uint64_t unpredictable, tempname_text &name);

/// 64 bits nobody can foresee, from the system's random source; where that
/// cannot be had, from the clock and the addresses of this run, which still
/// differ from run to run.
std::uint64_t unpredictable_bits();

/// What one try at making a temporary file under a name gave.
enum class name_try {
  made,    // the file is made and the name is this run's
  taken,   // another file holds the name: the next one is tried
  failed,  // anything else, which another name would not mend
};

/// Tries this many temporary names before giving up.
constexpr int tempname_tries = 100;

/// Makes a temporary file for process `process` through make(tempname),
/// which is given each name as a C string and gives a name_try; each try
/// draws a new unpredictable name while the one before was taken. Gives true
/// once one is made.
template <typename Make>
bool take_tempname(unsigned long process, Make make) {
  for (int n = 0; n < tempname_tries; ++n) {
    tempname_text name{};
    make_tempname(process, unpredictable_bits(), name);
    const name_try got = make(static_cast<const char *>(name.text));
    if (got != name_try::taken) {
      return got == name_try::made;
    }
  }
  return false;
}

}  // namespace cart2polar

#endif  // CART2POLAR_OUTNAME_H
