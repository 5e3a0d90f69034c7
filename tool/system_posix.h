// SPDX-License-Identifier: MIT
// What source_file and result_file hold on POSIX systems (system_posix.cpp).
#ifndef CART2POLAR_SYSTEM_POSIX_H
#define CART2POLAR_SYSTEM_POSIX_H

#include <string>

namespace cart2polar {

struct source_state {
  int fd = -1;
};

struct result_state {
  std::string name;        // the result's name within its folder
  std::string tempname;    // a temporary file's name within the folder, while it has one
  int folder = -1;         // the result's folder: every name is taken relative to it
  int fd = -1;             // the temporary file while it is being written
  bool anonymous = false;  // the temporary file has no name until it is put in place
  bool replaces = false;   // something stood under the result's name
};

}  // namespace cart2polar

#endif  // CART2POLAR_SYSTEM_POSIX_H
