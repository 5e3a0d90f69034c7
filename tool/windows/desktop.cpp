// SPDX-License-Identifier: MIT
// Whether a run was started from the desktop (windows/desktop.h).
#include "windows/desktop.h"

#include <string_view>

#include "windows/names.h"

namespace cart2polar {
namespace {

// Whether the last part of path is name, ASCII letters in either case.
bool program_is(std::wstring_view path, std::wstring_view name) {
  const std::size_t split = path.find_last_of(L"\\/");
  return same_any_case(split == std::wstring_view::npos ? path : path.substr(split + 1), name);
}

}  // namespace

bool waits_for_a_key(const start_facts &facts) {
  return facts.console_processes == 1 && facts.window_shows && facts.output_is_console &&
         facts.input_is_console && program_is(facts.parent, L"explorer.exe");
}

}  // namespace cart2polar
