// SPDX-License-Identifier: MIT
// Result names: which file a run writes.
#ifndef CART2POLAR_OUTNAME_H
#define CART2POLAR_OUTNAME_H

#include <string>

namespace cart2polar {

/// Forms the result name from the argument: everything from its first '.' on,
/// directory parts included, is replaced by ".OUT" ("a.b.c" gives "a.OUT",
/// "dir.old/pic.raw" gives "dir.OUT"). There is no length limit. Gives false,
/// leaving outname as it was, when the argument holds no '.'.
bool make_outname(const char *argument, std::string &outname);

}  // namespace cart2polar

#endif  // CART2POLAR_OUTNAME_H
