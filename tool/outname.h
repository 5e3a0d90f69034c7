// SPDX-License-Identifier: MIT
// Result names: which file a run writes, and the temporary file it writes first.
#ifndef CART2POLAR_OUTNAME_H
#define CART2POLAR_OUTNAME_H

#include <cstddef>
#include <string>

namespace cart2polar {

/// Forms the result name from the argument: everything from its first '.' on,
/// directory parts included, is replaced by ".OUT" ("a.b.c" gives "a.OUT",
/// "dir.old/pic.raw" gives "dir.OUT"). There is no length limit. Gives false,
/// leaving outname as it was, when the argument holds no '.'.
bool make_outname(const char *argument, std::string &outname);

/// Length of the folder part of a file name, its last separator included; 0
/// for a name in the current folder. "dir/sub/pic.OUT" gives 8.
std::size_t folder_length(const std::string &name);

/// Name, within the result's folder, of the temporary file that try n of
/// process `process` writes before it is renamed over the result:
/// ".cart2polar-<process>-<n>.tmp". Hidden, and unique among live processes.
std::string make_tempname(unsigned long process, int n);

/// What one try at making a temporary file under a name gave.
enum class name_try {
  made,    // the file is made and the name is this run's
  taken,   // another file holds the name: the next one is tried
  failed,  // anything else, which another name would not mend
};

/// Tries this many temporary names before giving up.
constexpr int tempname_tries = 100;

/// Makes a temporary file for process `process` through make(tempname),
/// which gives a name_try, trying the names of make_tempname() in turn while
/// each is taken. Gives true once one is made.
template <typename Make>
bool take_tempname(unsigned long process, Make make) {
  for (int n = 0; n < tempname_tries; ++n) {
    const name_try got = make(make_tempname(process, n));
    if (got != name_try::taken) {
      return got == name_try::made;
    }
  }
  return false;
}

}  // namespace cart2polar

#endif  // CART2POLAR_OUTNAME_H
