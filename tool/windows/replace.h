// SPDX-License-Identifier: MIT
// How a finished temporary file is put in place of the result on Windows,
// and the two ways the system offers to do it.
//
// The file is renamed through the handle it was written by, which stays open
// until then, so no other program can open it in between and keep it from
// being renamed or deleted. The rename with POSIX semantics replaces the old
// result even while another program holds it open. Where the system or the
// file system cannot rename that way (Windows before 10 1607, FAT, exFAT,
// many network shares, Wine) the older rename by handle is used instead,
// from then on; Windows refuses that one while another program holds the
// old file, so a refusal of the moment is tried again after waits that
// double.
//
// Error codes are the system's (DWORD, which is unsigned long).
#ifndef CART2POLAR_WINDOWS_REPLACE_H
#define CART2POLAR_WINDOWS_REPLACE_H

#include <algorithm>
#include <cstddef>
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

/// The two renames by handle.
enum class rename_kind {
  posix,  // the old file leaves its name even while another program holds it open
  plain,  // refused while another program holds the old file
};

/// What the system is told to rename a file to target, made once, before
/// the temporary file exists: a rename by handle then allocates nothing, and
/// a run that runs out of memory cannot be stopped half-way through one.
std::wstring rename_request(const std::wstring &target);

/// Writes into request (from rename_request()) the flags of a rename of
/// kind, replacing what stands under the target or, without replace, only
/// while nothing does, and gives the size of the request to hand the system.
std::size_t prepare_rename(std::wstring &request, rename_kind kind, bool replace);

/// Renames the open file (opened with DELETE access, and still open
/// afterwards) to the target request names (from rename_request()), in the
/// folder it is in: over what stands there with replace, else only to a free
/// name (refused with ERROR_ALREADY_EXISTS where a file stands). Gives false
/// and the reason in error.
bool rename_by_handle(void *file, std::wstring &request, rename_kind kind, bool replace,
                      unsigned long &error);

/// Puts the temporary file in place with the steps given: posix(error) and
/// plain(error) try one rename each, giving false and the reason in error;
/// wait(ms) waits before the next try. Each try runs as each_try(attempt),
/// which gives attempt()'s result, or false with its own reason in error for
/// a try it does not let run. posix is tried until it fails with
/// lacks_posix_rename(), plain from then on. Gives false and the reason in
/// error when a try fails with an error that is not transient, or after the
/// last retry.
template <typename posix_step, typename plain_step, typename wait_step, typename try_step>
bool put_in_place_with(posix_step posix, plain_step plain, wait_step wait, try_step each_try,
                       unsigned long &error) {
  bool lacks_posix = false;
  unsigned long wait_ms = 1;
  for (int retry = 0;; ++retry) {
    const bool moved = each_try([&]() -> bool {
      if (!lacks_posix) {
        if (posix(error)) {
          return true;
        }
        lacks_posix = lacks_posix_rename(error);
        if (!lacks_posix) {
          return false;
        }
      }
      return plain(error);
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
