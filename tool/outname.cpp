// SPDX-License-Identifier: MIT
// Result names: the ".OUT" rule.
#include "outname.h"

#include <cstring>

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

}  // namespace cart2polar
