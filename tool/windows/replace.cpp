// SPDX-License-Identifier: MIT
// The system's two ways of putting a file in place (windows/replace.h).
#include "windows/replace.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>

namespace cart2polar {
namespace {

static_assert(std::is_same<DWORD, unsigned long>::value, "replace.h gives errors as unsigned long");
static_assert(std::is_same<HANDLE, void *>::value, "replace.h takes HANDLEs as void *");

// FileRenameInfoEx and its flags (Windows 10 1607 and later), which the
// headers declare only for newer targets than this program asks for. The
// older FileRenameInfo takes ReplaceIfExists where these take the flags.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD file_rename_flag_replace_if_exists = 0x1;
constexpr DWORD file_rename_flag_posix_semantics = 0x2;

}  // namespace

bool is_transient(unsigned long error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool lacks_posix_rename(unsigned long error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// With POSIX semantics the old file leaves its name at once and lives on,
// nameless, for those that still have it open.
std::wstring rename_request(const std::wstring &target) {
  // FILE_RENAME_INFO ends in the name; the name's length goes in bytes.
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  std::wstring request((size + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');  // zeroed, suitably aligned
  auto *info = reinterpret_cast<FILE_RENAME_INFO *>(&request[0]);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy(target.begin(), target.end(), info->FileName);
  return request;
}

std::size_t prepare_rename(std::wstring &request, rename_kind kind, bool replace) {
  auto *info = reinterpret_cast<FILE_RENAME_INFO *>(&request[0]);
  // Flags share their place with the older ReplaceIfExists, a BOOLEAN: its
  // TRUE is the first byte of file_rename_flag_replace_if_exists.
  DWORD flags = replace ? file_rename_flag_replace_if_exists : 0;
  if (kind == rename_kind::posix) {
    flags |= file_rename_flag_posix_semantics;
  }
  std::copy_n(reinterpret_cast<const char *>(&flags), sizeof(flags), reinterpret_cast<char *>(info));
  return offsetof(FILE_RENAME_INFO, FileName) + info->FileNameLength + sizeof(wchar_t);
}

bool rename_by_handle(void *file, std::wstring &request, rename_kind kind, bool replace,
                      unsigned long &error) {
  const std::size_t size = prepare_rename(request, kind, replace);
  if (SetFileInformationByHandle(file, kind == rename_kind::posix ? file_rename_info_ex : FileRenameInfo,
                                 &request[0], static_cast<DWORD>(size)) != 0) {
    return true;
  }
  error = GetLastError();
  return false;
}

}  // namespace cart2polar
