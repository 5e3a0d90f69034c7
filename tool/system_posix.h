// SPDX-License-Identifier: MIT
// What source_file and result_file hold on POSIX systems (system_posix.cpp).
#ifndef CART2POLAR_SYSTEM_POSIX_H
#define CART2POLAR_SYSTEM_POSIX_H

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace cart2polar {

// A signal mask as the system call takes it. On Linux it is the kernel's own,
// one bit a signal in words of the machine: the C library's keeps two
// signals of its own out of every mask it sets, though they end a process
// like any other.
#ifdef __linux__
struct signal_mask {
  unsigned long words[(_NSIG - 1) / (8 * sizeof(unsigned long))];
};
#else
using signal_mask = sigset_t;
#endif

struct source_state {
  int fd = -1;
};

// What a regular file under the result's name had, for the new file to keep.
struct kept_attributes {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string acl;         // its access ACL as the system stores it; empty for none
  bool acl_known = false;  // false when whether it has one could not be read
};

struct result_state {
  std::string name;        // the result's name within its folder
  std::string tempname;    // a temporary file's name within the folder, while it has one
  int folder = -1;         // the result's folder: every name is taken relative to it
  int fd = -1;             // the temporary file until it is put in place
  bool anonymous = false;  // the temporary file has no name until it is put in place
  bool replaces = false;   // something stood under the result's name
  bool keeps = false;      // ... a regular file, whose attributes `old` holds
  kept_attributes old;
  mode_t new_mode = 0;  // a new file's mode, given to a named temporary file once written

  // Signals that would end the process are held back while a temporary file
  // has a name, and act once it is renamed or removed.
  bool holding_signals = false;
  signal_mask caller_mask{};  // the signal mask to go back to
};

}  // namespace cart2polar

#endif  // CART2POLAR_SYSTEM_POSIX_H
