// SPDX-License-Identifier: MIT
// Temporary names: the name a result is written under before it is put in
// place, and the tries at making a file under one. Each platform supplies
// only its random source (unpredictable_bits(), in its own file).
#ifndef CART2POLAR_TEMPNAME_H
#define CART2POLAR_TEMPNAME_H

#include <cstdint>
#include <cstring>

namespace cart2polar {

/// A temporary file's name within the result's folder, in room of its own:
/// forming one allocates nothing, so it can be done while a temporary file
/// exists and the heap is exhausted. Empty (text[0] == '\0') for none.
struct tempname_text {
  char text[64];
};

/// Forms ".cart2polar-<process>-<16 hexadecimal digits of unpredictable>.tmp":
/// hidden, and not to be foreseen by another user who would take the name
/// first.
void make_tempname(unsigned long process, std::uint64_t unpredictable, tempname_text &name);

/// 64 bits nobody can foresee, from the system's random source; where that
/// cannot be had, from weak_bits().
std::uint64_t unpredictable_bits();

/// What still differs from run to run where no random source answers: the
/// moment and the process given, this run's addresses (laid out anew at each
/// start) and a count of calls, their bits spread over the whole word.
std::uint64_t weak_bits(std::uint64_t moment, std::uint64_t process);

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
/// once one is made, its name then in taken (left empty otherwise).
template <typename Make>
bool take_tempname(unsigned long process, tempname_text &taken, Make make) {
  taken.text[0] = '\0';
  for (int n = 0; n < tempname_tries; ++n) {
    tempname_text name{};
    make_tempname(process, unpredictable_bits(), name);
    const name_try got = make(static_cast<const char *>(name.text));
    if (got != name_try::taken) {
      if (got == name_try::made) {
        std::memcpy(taken.text, name.text, sizeof name.text);
      }
      return got == name_try::made;
    }
  }
  return false;
}

}  // namespace cart2polar

#endif  // CART2POLAR_TEMPNAME_H
