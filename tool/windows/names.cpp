// SPDX-License-Identifier: MIT
// Which names reach a file on a disk.
#include "windows/names.h"

namespace cart2polar {
namespace {

constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";
constexpr std::wstring_view device_prefix = L"\\\\.\\";

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Whether text starts with prefix, ASCII letters in either case: the names of
// the system's namespace ("UNC", "Volume") are not case-sensitive.
bool starts_with_any_case(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) {
      return false;
    }
  }
  return true;
}

// "C:\" and what follows it.
bool starts_with_drive(std::wstring_view rest) {
  return rest.size() >= 3 && is_letter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
}

}  // namespace

bool is_verbatim(std::wstring_view name) { return name.substr(0, verbatim_prefix.size()) == verbatim_prefix; }

bool names_disk_file(std::wstring_view verbatim) {
  if (!is_verbatim(verbatim)) {
    return false;
  }
  const std::wstring_view rest = verbatim.substr(verbatim_prefix.size());
  if (starts_with_drive(rest)) {
    return true;
  }
  // A share: "UNC\server\share..." with a server's name.
  if (starts_with_any_case(rest, L"UNC\\")) {
    return rest.size() > 4 && rest[4] != L'\\';
  }
  // A volume by its GUID: "Volume{...}\".
  if (starts_with_any_case(rest, L"Volume{")) {
    const std::size_t end = rest.find(L'}');
    return end != std::wstring_view::npos && end + 1 < rest.size() && rest[end + 1] == L'\\';
  }
  return false;
}

std::wstring verbatim_of_full_path(std::wstring_view full) {
  if (is_verbatim(full)) {
    return names_disk_file(full) ? std::wstring(full) : std::wstring();
  }
  if (full.substr(0, device_prefix.size()) == device_prefix) {
    // The device namespace names a disk file only through a drive: \\.\C:\pic.raw.
    const std::wstring_view rest = full.substr(device_prefix.size());
    return starts_with_drive(rest) ? std::wstring(verbatim_prefix) + std::wstring(rest) : std::wstring();
  }
  if (full.substr(0, 2) == L"\\\\") {
    return std::wstring(verbatim_prefix) + L"UNC\\" + std::wstring(full.substr(2));
  }
  if (!starts_with_drive(full)) {
    return std::wstring();  // GetFullPathNameW gives nothing else
  }
  return std::wstring(verbatim_prefix) + std::wstring(full);
}

}  // namespace cart2polar
