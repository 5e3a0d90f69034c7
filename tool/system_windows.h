// SPDX-License-Identifier: MIT
// What source_file and result_file hold on Windows (system_windows.cpp).
//
// The handles are the system's own HANDLEs, kept as void * (what HANDLE is)
// so that <windows.h> stays out of every file that includes system.h. Names
// are kept in UTF-16, the form the system takes: widened once, when the
// file is opened or created.
#ifndef CART2POLAR_SYSTEM_WINDOWS_H
#define CART2POLAR_SYSTEM_WINDOWS_H

#include <string>

namespace cart2polar {

struct source_state {
  void *handle = nullptr;  // the file's HANDLE while it is open
};

struct result_state {
  std::wstring name;       // the result's path as the system takes it, "\\?\..."
  std::wstring tempname;   // the temporary file's path beside it, while there is one
  void *handle = nullptr;  // the temporary file's HANDLE, open until it is put in place
};

}  // namespace cart2polar

#endif  // CART2POLAR_SYSTEM_WINDOWS_H
