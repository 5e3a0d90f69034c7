// SPDX-License-Identifier: MIT
// What a result on Windows keeps of the file it replaces, and which file it
// may replace, decided as plain code: the system's calls that carry it out
// are in system_windows.cpp.
//
// The values are the system's own (winnt.h); system_windows.cpp checks that
// they match. Nothing here includes a Windows header, so the rules are
// tested on every platform.
#ifndef CART2POLAR_WINDOWS_KEEP_H
#define CART2POLAR_WINDOWS_KEEP_H

#include <cstdint>

namespace cart2polar {

/// The attributes of files this program reads or passes on.
namespace attribute {
constexpr std::uint32_t readonly = 0x1;
constexpr std::uint32_t hidden = 0x2;
constexpr std::uint32_t system = 0x4;
constexpr std::uint32_t directory = 0x10;
constexpr std::uint32_t archive = 0x20;
constexpr std::uint32_t normal = 0x80;
constexpr std::uint32_t reparse_point = 0x400;
constexpr std::uint32_t not_content_indexed = 0x2000;
constexpr std::uint32_t encrypted = 0x4000;
}  // namespace attribute

/// The attributes the new file is created with in place of a file with
/// old_attributes: its hidden, system, archive, not-content-indexed and
/// encrypted (EFS) ones, so that the successor of an encrypted file is
/// created encrypted, or not at all. A link is followed by a plain file.
/// Never 0, which the system takes for "none given": normal instead.
std::uint32_t kept_attributes(std::uint32_t old_attributes);

/// A file as the system tells files apart: its volume's serial number and
/// its index on that volume, the same for every name of the file and for as
/// long as it exists.
struct file_identity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
};

/// What stands under a name at one moment.
struct name_look {
  bool stands = false;  // a file is there; identity is valid only then
  file_identity identity;
};

/// How the finished table may take the result's name.
enum class rename_choice {
  without_replacing,  // the name is free: take it only while it stays free
  replacing,          // the file looked at stands there: replace it
  refused,            // another file stands there: leave it and write nothing
};

/// How the table takes the name, from what stood there when it was looked at
/// (before the table was written) and what stands there now, just before the
/// rename. A file is replaced only when it is the one looked at; a file that
/// came under a free name, or took the place of the one looked at, is left
/// as it is. Where the file looked at has gone, the name is free again.
rename_choice choose_rename(const name_look &looked, const name_look &now);

/// The system's ERROR_ALREADY_EXISTS, the reason given for a refused rename.
constexpr unsigned long already_exists = 183;

/// One rename into place with the steps given: look(now, error) tells what
/// stands under the name now, giving false and the reason in error where
/// the system cannot tell; rename(replace, error) renames, over what stands
/// there only with replace. The rename asks to replace only the file looked
/// at, and runs not at all where choose_rename() refuses (error is then
/// already_exists). Gives false and the reason in error when nothing was
/// renamed.
template <typename look_step, typename rename_step>
bool rename_as_looked_with(const name_look &looked, look_step look, rename_step rename,
                           unsigned long &error) {
  name_look now;
  if (!look(now, error)) {
    return false;
  }
  const rename_choice choice = choose_rename(looked, now);
  if (choice == rename_choice::refused) {
    error = already_exists;
    return false;
  }
  return rename(choice == rename_choice::replacing, error);
}

/// The system's security information flags (winnt.h) this program writes.
namespace security_information {
constexpr std::uint32_t owner = 0x1;
constexpr std::uint32_t group = 0x2;
constexpr std::uint32_t dacl = 0x4;
constexpr std::uint32_t protected_dacl = 0x80000000;
constexpr std::uint32_t unprotected_dacl = 0x20000000;
}  // namespace security_information

/// What the new file is given of the old file's security, and what is done
/// when a part of it cannot be given. The old file's access list (DACL) is
/// given whole, protected from the folder's inheritance when the old one is
/// protected, else taking the folder's inherited entries as the old one does:
/// the new file is never open to anyone the old one was not. Its owner and
/// group are given where the system lets the caller set them; where it does
/// not, the new file keeps the caller's own, as any new file would.
///
/// The steps: read(old) reads the old file's security, giving false when it
/// cannot be read; write(information, old) writes the parts flags name to
/// the new file, giving false when the system refuses. Gives false, and the
/// table must then not be put in place, when the old security cannot be read
/// or its access list cannot be given.
template <typename security, typename read_step, typename write_step>
bool carry_security_with(read_step read, write_step write) {
  security old{};
  if (!read(old)) {
    return false;
  }
  const std::uint32_t dacl =
      security_information::dacl |
      (old.dacl_protected ? security_information::protected_dacl : security_information::unprotected_dacl);
  if (!write(dacl, old)) {
    return false;
  }
  // Refused unless the caller may give the file away (or it is its own):
  // the caller then owns the new file, as it would own any new file.
  write(security_information::owner, old);
  write(security_information::group, old);
  return true;
}

}  // namespace cart2polar

#endif  // CART2POLAR_WINDOWS_KEEP_H
