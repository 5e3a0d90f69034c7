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

bool same_any_case(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && starts_with_any_case(a, b);
}

bool is_verbatim(std::wstring_view name) { return name.substr(0, verbatim_prefix.size()) == verbatim_prefix; }

bool names_disk_file(std::wstring_view verbatim) {
  if (!is_verbatim(verbatim)) {
    return false;
  }
  const std::wstring_view rest = verbatim.substr(verbatim_prefix.size());
  if (starts_with_drive(rest)) {
    return true;
  }
  // A share: "UNC\server\share\..." with a server's name and a share's, and
  // a share that is no device: a machine's named pipes and mailslots are
  // reached as "\\server\pipe\..." and "\\server\mailslot\...". A server
  // alone, or a share without the '\' of its root, names no file.
  if (starts_with_any_case(rest, L"UNC\\")) {
    const std::wstring_view server_on = rest.substr(4);
    const std::size_t server_end = server_on.find(L'\\');
    if (server_end == 0 || server_end == std::wstring_view::npos) {
      return false;
    }
    const std::wstring_view share_on = server_on.substr(server_end + 1);
    const std::size_t share_end = share_on.find(L'\\');
    if (share_end == 0 || share_end == std::wstring_view::npos) {
      return false;
    }
    const std::wstring_view share = share_on.substr(0, share_end);
    return !same_any_case(share, L"pipe") && !same_any_case(share, L"mailslot");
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
    // The device namespace reaches the same drives, shares and volumes as the
    // verbatim one: \\.\C:\pic.raw, \\.\UNC\server\share\pic.raw and
    // \\.\Volume{GUID}\pic.raw are their \\?\ forms. The rest is devices.
    std::wstring verbatim = std::wstring(verbatim_prefix) + std::wstring(full.substr(device_prefix.size()));
    return names_disk_file(verbatim) ? verbatim : std::wstring();
  }
  if (full.substr(0, 2) == L"\\\\") {
    std::wstring share = std::wstring(verbatim_prefix) + L"UNC\\" + std::wstring(full.substr(2));
    return names_disk_file(share) ? share : std::wstring();
  }
  if (!starts_with_drive(full)) {
    return std::wstring();  // GetFullPathNameW gives nothing else
  }
  return std::wstring(verbatim_prefix) + std::wstring(full);
}

}  // namespace cart2polar
