// SPDX-License-Identifier: MIT
// What a result on Windows keeps of the file it replaces (windows/keep.h).
#include "windows/keep.h"

namespace cart2polar {

std::uint32_t kept_attributes(std::uint32_t old_attributes) {
  if ((old_attributes & attribute::reparse_point) != 0) {
    return attribute::normal;
  }
  const std::uint32_t kept = old_attributes & (attribute::hidden | attribute::system | attribute::archive |
                                               attribute::not_content_indexed | attribute::encrypted);
  return kept != 0 ? kept : attribute::normal;
}

rename_choice choose_rename(const name_look &looked, const name_look &now) {
  if (!now.stands) {
    return rename_choice::without_replacing;
  }
  const bool same = looked.stands && looked.identity.volume == now.identity.volume &&
                    looked.identity.index == now.identity.index;
  return same ? rename_choice::replacing : rename_choice::refused;
}

}  // namespace cart2polar
