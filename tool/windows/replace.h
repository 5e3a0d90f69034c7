// SPDX-License-Identifier: MIT
// How a finished temporary file is put in place of the result on Windows,
// and the two ways the system offers to do it.
//
// The open file is renamed by its handle with POSIX semantics, which
// replaces the old result even while another program holds it open. Where
// the system or the file system cannot rename that way (Windows before 10
// 1607, FAT, exFAT, many network shares, Wine) the file is closed and moved
// by its name instead, from then on; Windows refuses that move while
// another program holds the old file, so a refusal of the moment is tried
// again after waits that double.
//
// Error codes are the system's (DWORD, which is unsigned long).
#ifndef CART2POLAR_WINDOWS_REPLACE_H
#define CART2POLAR_WINDOWS_REPLACE_H

#include <algorithm>
#include <string>

namespace cart2polar {

/// A refused move is tried again this many times, after waits that double
/// from 1 ms up to 250 ms: about 0.75 s in all, as careful Windows tools do,
/// so that a virus scanner or an indexer looking at the old file, or another
/// run replacing it at the same moment, costs no result.
constexpr int move_retries = 10;
constexpr unsigned long longest_move_wait_ms = 250;

/// Whether error means that the name cannot be taken over for the moment,
/// because another program holds the file or another run is replacing it.
bool is_transient(unsigned long error);

/// Whether error, from rename_by_handle(), means that the system or the file
/// system cannot rename with POSIX semantics.
bool lacks_posix_rename(unsigned long error);

/// Renames the open file (opened with DELETE access) to target, replacing
/// what stands there even while another program holds it open, shared for
/// deleting. Gives false and the reason in error.
bool rename_by_handle(void *file, const std::wstring &target, unsigned long &error);

/// Closes file, if open, and moves the file named from to the name to,
/// replacing what stands there. Gives false and the reason in error.
bool move_by_name(void *&file, const std::wstring &from, const std::wstring &to, unsigned long &error);

/// Puts the temporary file in place with the steps given: by_handle(error)
/// and by_name(error) try one move each, giving false and the reason in
/// error; wait(ms) waits before the next try. Each try runs as
/// each_try(attempt), which gives attempt()'s result, or false with its own
/// reason in error for a try it does not let run. by_handle is tried until
/// it fails with lacks_posix_rename(), by_name from then on. Gives false and
/// the reason in error when a try fails with an error that is not
/// transient, or after the last retry.
template <typename by_handle_step, typename by_name_step, typename wait_step, typename try_step>
bool put_in_place_with(by_handle_step by_handle, by_name_step by_name, wait_step wait, try_step each_try,
                       unsigned long &error) {
  bool named = false;
  unsigned long wait_ms = 1;
  for (int retry = 0;; ++retry) {
    const bool moved = each_try([&]() -> bool {
      if (!named) {
        if (by_handle(error)) {
          return true;
        }
        named = lacks_posix_rename(error);
        if (!named) {
          return false;
        }
      }
      return by_name(error);
    });
    if (moved) {
      return true;
    }
    if (retry == move_retries || !is_transient(error)) {
      return false;
    }
    wait(wait_ms);
    wait_ms = std::min(wait_ms * 2, longest_move_wait_ms);
  }
}

}  // namespace cart2polar

#endif  // CART2POLAR_WINDOWS_REPLACE_H
