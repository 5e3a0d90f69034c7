// SPDX-License-Identifier: MIT
// The command's system calls on Windows: the wide command line, the console,
// block reads, and results written to a temporary file beside them and moved
// into place.
//
// Names travel through the program as UTF-8 (windows/wide.h) and reach the
// system through the wide calls only, so no code page ever puts a look-alike
// in place of a character. Each name is first made into its full "\\?\" form,
// as the system itself resolves it: no MAX_PATH limit applies, so the
// temporary file's name beside the result cannot fail where the result's
// would not. Device names (NUL, COM1.raw, \\.\pipe\...) are refused before
// anything is opened.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "outname.h"
#include "system.h"
#include "windows/wide.h"

namespace cart2polar {
namespace {

// Tries this many temporary names before giving up; each try fails only when
// another file already holds the name.
constexpr int tempname_tries = 100;

// What a replaced file passes on to its successor.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The longest name within a folder on the file systems Windows uses, where
// the volume does not say.
constexpr DWORD usual_longest_name = 255;

bool starts_with(const std::wstring &text, const wchar_t *prefix) {
  return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The full path the system makes of name, in the form that bypasses MAX_PATH:
// "pic.raw" becomes "\\?\C:\work\pic.raw", "\\server\share\pic.raw"
// "\\?\UNC\server\share\pic.raw". Gives false for what names no file on a
// disk: an empty name, a device ("NUL", "COM1.raw", "\\.\pipe\p").
bool disk_path(const std::string &name, std::wstring &path) {
  const std::wstring wide = widen(name);
  if (wide.empty()) {
    return false;
  }
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return false;
  }
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) {
    return false;
  }
  full.resize(length);
  if (starts_with(full, L"\\\\?\\")) {
    path = full;
  } else if (starts_with(full, L"\\\\.\\")) {
    // The device namespace names a disk file only through a drive: \\.\C:\pic.raw.
    if (full.size() < 7 || !is_drive_letter(full[4]) || full[5] != L':' || full[6] != L'\\') {
      return false;
    }
    path = L"\\\\?\\" + full.substr(4);
  } else if (starts_with(full, L"\\\\")) {
    path = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    path = L"\\\\?\\" + full;
  }
  return true;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A descriptor that owns handle; the handle is closed when there is none.
int adopt(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
  }
  return fd;
}

bool close_fd(int &fd) {
  if (fd < 0) {
    return true;
  }
  const int closing = fd;
  fd = -1;
  return _close(closing) == 0;
}

// The longest name the volume holding folder accepts within a folder. Asked
// of the folder itself, which spares reading the volume's label.
DWORD longest_name(const std::wstring &folder) {
  const HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD longest = 0;
  if (handle != INVALID_HANDLE_VALUE) {
    if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) == 0) {
      longest = 0;
    }
    CloseHandle(handle);
  }
  return longest > 0 ? longest : usual_longest_name;
}

// Whether the file under path may be replaced: what opening it for writing
// would refuse (a file in use without sharing, one the access list protects)
// and a device are refused. Only the name is opened, never what a link there
// points to.
bool may_replace(const std::wstring &path) {
  const HANDLE handle = CreateFileW(path.c_str(), DELETE | FILE_WRITE_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return on_disk;
}

// --- removing the temporary file when Ctrl+C or a closed console ends the run
//
// The handler runs on a thread of its own while the program goes on, so the
// temporary file is created, moved and removed under the same lock, and its
// name is in place before the file exists. Once the handler has run, no
// temporary file is made or moved any more.

SRWLOCK cleanup_lock = SRWLOCK_INIT;
wchar_t cleanup_path[32768];  // the longest path the wide calls accept, and its terminator
bool cleanup_armed = false;
bool ending = false;

BOOL WINAPI remove_temporary(DWORD /*event*/) {
  AcquireSRWLockExclusive(&cleanup_lock);
  if (cleanup_armed) {
    DeleteFileW(cleanup_path);
    cleanup_armed = false;
  }
  ending = true;
  ReleaseSRWLockExclusive(&cleanup_lock);
  return FALSE;  // the next handler, the system's, ends the process
}

// Creates the temporary file under path, writable only by us and removable
// by the handler. Gives INVALID_HANDLE_VALUE and the reason in error.
HANDLE create_temporary(const std::wstring &path, DWORD attributes, DWORD &error) {
  if (path.size() >= std::size(cleanup_path)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  AcquireSRWLockExclusive(&cleanup_lock);
  if (ending) {
    error = ERROR_OPERATION_ABORTED;
  } else {
    std::copy(path.begin(), path.end(), cleanup_path);
    cleanup_path[path.size()] = L'\0';
    handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr);
    error = GetLastError();
    cleanup_armed = handle != INVALID_HANDLE_VALUE;
  }
  ReleaseSRWLockExclusive(&cleanup_lock);
  return handle;
}

bool move_temporary(const std::wstring &from, const std::wstring &to) {
  AcquireSRWLockExclusive(&cleanup_lock);
  const bool moved = !ending && MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (moved) {
    cleanup_armed = false;
  }
  ReleaseSRWLockExclusive(&cleanup_lock);
  return moved;
}

void remove_temporary_now(const std::wstring &path) {
  AcquireSRWLockExclusive(&cleanup_lock);
  // Nothing more can be done about a temporary file that cannot be removed.
  DeleteFileW(path.c_str());
  cleanup_armed = false;
  ReleaseSRWLockExclusive(&cleanup_lock);
}

// Writes all of bytes, or gives false.
template <typename unit, typename writer>
bool write_all(const unit *data, std::size_t size, writer write) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!write(data, chunk, &put) || put == 0) {
      return false;
    }
    data += put;
    size -= put;
  }
  return true;
}

}  // namespace

void start_process() {
  // A drive without its medium is reported as a failure, not by a dialog box
  // that waits for a click.
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(remove_temporary, TRUE);
}

bool first_argument(int /*argc*/, char ** /*argv*/, std::string &argument) {
  // The C runtime's argv holds the arguments in the ANSI code page, in which
  // characters outside it are replaced by look-alikes or '?'. The wide
  // command line holds them exactly.
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return false;  // no memory even for the argument: nothing can be done
  }
  const bool given = count > 1;
  if (given) {
    argument = narrow(wide[1]);
  }
  LocalFree(wide);
  return given;
}

void print(std::string_view text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return;
  }
  // Nothing is to be done about a console that cannot be written.
  DWORD mode = 0;
  if (GetFileType(out) == FILE_TYPE_CHAR && GetConsoleMode(out, &mode) != 0) {
    // A console shows UTF-16 as it is, whatever its code page.
    std::wstring wide;
    for (const wchar_t c : widen(text)) {
      if (c == L'\n') {
        wide += L'\r';
      }
      wide += c;
    }
    (void)write_all(wide.data(), wide.size(), [out](const wchar_t *data, DWORD size, DWORD *put) {
      return WriteConsoleW(out, data, size, put, nullptr) != 0;
    });
    return;
  }
  // A file or a pipe gets the bytes, names in UTF-8, lines ended by CR LF.
  std::string bytes;
  for (const char c : text) {
    if (c == '\n') {
      bytes += '\r';
    }
    bytes += c;
  }
  (void)write_all(bytes.data(), bytes.size(), [out](const char *data, DWORD size, DWORD *put) {
    return WriteFile(out, data, size, put, nullptr) != 0;
  });
}

bool source_file::open(const std::string &name) {
  close();
  std::wstring path;
  if (!disk_path(name, path)) {
    return false;
  }
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  // Only a file on a disk holds a texture; a pipe or a device would be waited on.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return false;
  }
  state_.fd = adopt(handle, _O_RDONLY | _O_BINARY);
  return state_.fd >= 0;
}

bool source_file::read(texture &texture_in) {
  const HANDLE handle = handle_of(state_.fd);
  std::size_t filled = 0;
  while (filled < texture_in.size()) {
    DWORD got = 0;
    if (ReadFile(handle, texture_in.data() + filled, static_cast<DWORD>(texture_in.size() - filled), &got,
                 nullptr) == 0) {
      return false;
    }
    if (got == 0) {
      break;  // a short file
    }
    filled += got;
  }
  std::fill(texture_in.begin() + static_cast<std::ptrdiff_t>(filled), texture_in.end(), std::uint8_t{0});
  return true;
}

void source_file::close() { (void)close_fd(state_.fd); }

bool result_file::create(const std::string &outname) {
  discard();
  std::wstring path;
  if (!disk_path(outname, path)) {
    return false;
  }
  const std::size_t split = path.find_last_of(L'\\') + 1;
  const std::wstring folder = path.substr(0, split);
  const std::size_t name_length = path.size() - split;
  // Some systems take a longer name than the volume holds as one that is not there.
  if (name_length == 0 || name_length > longest_name(folder)) {
    return false;
  }

  // 1. Look at the name: what stands there must be a file that may be replaced.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      return false;  // a missing folder, a name the system refuses ...
    }
    attributes = FILE_ATTRIBUTE_NORMAL;
  } else {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 || !may_replace(path)) {
      return false;
    }
    state_.replaces = true;
    // A link is replaced by a plain file.
    attributes = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 0 : attributes & kept_attributes;
    if (attributes == 0) {
      attributes = FILE_ATTRIBUTE_NORMAL;
    }
  }

  // 2. The temporary file beside it.
  for (int n = 0; n < tempname_tries; ++n) {
    const std::wstring temppath = folder + widen(make_tempname(GetCurrentProcessId(), n));
    DWORD error = 0;
    const HANDLE handle = create_temporary(temppath, attributes, error);
    if (handle != INVALID_HANDLE_VALUE) {
      state_.name = narrow(path);
      state_.tempname = narrow(temppath);
      state_.fd = adopt(handle, _O_WRONLY | _O_BINARY);
      if (state_.fd < 0) {
        discard();
        return false;
      }
      return true;
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  return false;
}

bool result_file::write(const texture &texture_out) {
  const HANDLE handle = handle_of(state_.fd);
  const bool written = write_all(texture_out.data(), texture_out.size(),
                                 [handle](const std::uint8_t *data, DWORD size, DWORD *put) {
                                   return WriteFile(handle, data, size, put, nullptr) != 0;
                                 });
  // A failing close can be the first report of a failed write.
  return close_fd(state_.fd) && written;
}

bool result_file::put_in_place() {
  if (state_.tempname.empty() || !move_temporary(widen(state_.tempname), widen(state_.name))) {
    return false;  // discard() removes the temporary file
  }
  state_.tempname.clear();
  return true;
}

void result_file::discard() {
  (void)close_fd(state_.fd);
  if (!state_.tempname.empty()) {
    remove_temporary_now(widen(state_.tempname));
    state_.tempname.clear();
  }
  state_.replaces = false;
}

}  // namespace cart2polar
