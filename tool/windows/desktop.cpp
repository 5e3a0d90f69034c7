// SPDX-License-Identifier: MIT
// Whether a run was started from the desktop (windows/desktop.h).
#include "windows/desktop.h"

#include <string_view>

namespace cart2polar {
namespace {

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Whether the last part of path is name, ASCII letters in either case.
bool program_is(std::wstring_view path, std::wstring_view name) {
  const std::size_t split = path.find_last_of(L"\\/");
  const std::wstring_view last = split == std::wstring_view::npos ? path : path.substr(split + 1);
  if (last.size() != name.size()) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(last[i]) != lower(name[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool waits_for_a_key(const start_facts &facts) {
  return facts.console_processes == 1 && facts.window_shows && facts.output_is_console &&
         facts.input_is_console && program_is(facts.parent, L"explorer.exe");
}

}  // namespace cart2polar
