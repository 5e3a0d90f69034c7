// SPDX-License-Identifier: MIT
// What source_file and result_file hold on Windows (system_windows.cpp).
#ifndef CART2POLAR_SYSTEM_WINDOWS_H
#define CART2POLAR_SYSTEM_WINDOWS_H

#include <string>

namespace cart2polar {

struct source_state {
  int fd = -1;  // a C runtime descriptor over the file's handle
};

struct result_state {
  std::string name;       // the result's full "\\?\" path, in UTF-8
  std::string tempname;   // the temporary file's full path, while it has one
  int fd = -1;            // a C runtime descriptor over the temporary file's handle
  bool replaces = false;  // something stood under the result's name
};

}  // namespace cart2polar

#endif  // CART2POLAR_SYSTEM_WINDOWS_H
