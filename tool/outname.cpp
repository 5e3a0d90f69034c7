// SPDX-License-Identifier: MIT
// Result names: the ".OUT" rule and the temporary name beside it.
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

std::size_t folder_length(const std::string &name) {
#ifdef _WIN32
  // "C:name" has its folder in the drive prefix.
  const char *separators = "/\\:";
#else
  const char *separators = "/";
#endif
  const std::size_t last = name.find_last_of(separators);
  return last == std::string::npos ? 0 : last + 1;
}

std::string make_tempname(unsigned long process, int n) {
  return ".cart2polar-" + std::to_string(process) + "-" + std::to_string(n) + ".tmp";
}

}  // namespace cart2polar
