// SPDX-License-Identifier: MIT
// The command's system calls on Windows: the wide command line, the console,
// block reads, and results written to a temporary file beside them and moved
// into place.
//
// Names travel through the program as UTF-8 (windows/wide.h) and reach the
// system through the wide calls only, so no code page ever puts a look-alike
// in place of a character. A verbatim name ("\\?\C:\t\pic.raw.") is handed
// to the system exactly as typed; any other name is first made into its
// full "\\?\" form, as the system itself resolves it (windows/names.h): no
// MAX_PATH limit applies, so the temporary file's name beside the result
// cannot fail where the result's would not. Devices (NUL, COM1.raw,
// \\.\pipe\..., \\?\pipe\..., \\?\CON) are refused by their names, before
// anything is opened.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>

#include "outname.h"
#include "system.h"
#include "windows/names.h"
#include "windows/replace.h"
#include "windows/wide.h"

namespace cart2polar {
namespace {

// The handles are kept as void *, what HANDLE is. Names are kept in UTF-16,
// the form the system takes: widened once, when the file is opened or created.
struct source_state {
  void *handle = nullptr;  // the file's HANDLE while it is open
};

struct result_state {
  std::wstring name;       // the result's path as the system takes it, "\\?\..."
  std::wstring tempname;   // the temporary file's path beside it, while there is one
  void *handle = nullptr;  // the temporary file's HANDLE, open until it is put in place
};

// What a replaced file passes on to its successor.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The longest name within a folder on the file systems Windows uses, where
// the volume does not say.
constexpr DWORD usual_longest_name = 255;

static_assert(std::is_same<HANDLE, void *>::value, "the states keep HANDLEs as void *");

// The path the system is handed for name, or false for what names no file
// on a disk: an empty name, a device ("NUL", "COM1.raw", "\\.\pipe\p",
// "\\?\pipe\p"). A verbatim name is kept exactly as written; any other name
// becomes its full path as the system itself resolves it, in the form that
// bypasses MAX_PATH: "pic.raw" becomes "\\?\C:\work\pic.raw".
bool system_path(const std::wstring &name, std::wstring &path) {
  if (name.empty()) {
    return false;
  }
  if (is_verbatim(name)) {
    path = name;
    return names_disk_file(path);
  }
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return false;
  }
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) {
    return false;
  }
  full.resize(length);
  path = verbatim_of_full_path(full);
  return !path.empty();
}

void close_handle(void *&handle) {
  if (handle != nullptr) {
    CloseHandle(handle);
    handle = nullptr;
  }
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
    // The file is open in the program, which shares it for deleting: it
    // goes when the process ends.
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
    // DELETE: the handle itself is renamed into place.
    handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         attributes, nullptr);
    error = GetLastError();
    cleanup_armed = handle != INVALID_HANDLE_VALUE;
  }
  ReleaseSRWLockExclusive(&cleanup_lock);
  return handle;
}

// Runs one try at putting the temporary file in place under the lock, so
// that the handler finds the temporary file either still there and armed
// for removal, or in place and no longer its own. No try runs once the
// handler has.
template <typename attempt_step>
bool locked_try(attempt_step attempt, DWORD &error) {
  AcquireSRWLockExclusive(&cleanup_lock);
  bool moved = false;
  error = ERROR_OPERATION_ABORTED;
  if (!ending) {
    moved = attempt();
    if (moved) {
      cleanup_armed = false;
    }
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

// Writes as much of data as write takes, up to all of it; gives how many
// units were written.
template <typename unit, typename writer>
std::size_t write_all(const unit *data, std::size_t size, writer write) {
  std::size_t written = 0;
  while (written < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written, 1u << 30));
    DWORD put = 0;
    if (!write(data + written, chunk, &put) || put == 0) {
      break;
    }
    written += put;
  }
  return written;
}

// text with each '\n' preceded by '\r'.
template <typename string>
string with_cr_lf(const string &text) {
  string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (const auto c : text) {
    if (c == '\n') {
      converted += '\r';
    }
    converted += c;
  }
  return converted;
}

}  // namespace

// The platform's states of the two files, private to this file.
struct source_file::state : source_state {};
struct result_file::state : result_state {};

source_file::source_file() {
  static_assert(sizeof(state) <= sizeof room_ && alignof(state) <= alignof(decltype(room_)),
                "room for the state");
  new (room_.bytes) state;
}

source_file::~source_file() {
  close();
  own().~state();
}

source_file::state &source_file::own() { return *std::launder(reinterpret_cast<state *>(room_.bytes)); }

result_file::result_file() {
  static_assert(sizeof(state) <= sizeof room_ && alignof(state) <= alignof(decltype(room_)),
                "room for the state");
  new (room_.bytes) state;
}

result_file::~result_file() {
  discard();
  own().~state();
}

result_file::state &result_file::own() { return *std::launder(reinterpret_cast<state *>(room_.bytes)); }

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
  if (GetFileType(out) == FILE_TYPE_CHAR) {
    // A console shows UTF-16 as it is, whatever its code page. It is known
    // by WriteConsoleW working: a console opened for writing only refuses
    // GetConsoleMode, and the other character devices (NUL, a serial port)
    // refuse WriteConsoleW before writing anything, and get the bytes.
    const std::wstring wide = with_cr_lf(widen(text));
    if (write_all(wide.data(), wide.size(), [out](const wchar_t *data, DWORD size, DWORD *put) {
          return WriteConsoleW(out, data, size, put, nullptr) != 0;
        }) > 0) {
      return;  // a console; should it fail part-way, nothing is written twice
    }
  }
  // A file or a pipe gets the bytes, names in UTF-8, lines ended by CR LF.
  const std::string bytes = with_cr_lf(std::string(text));
  (void)write_all(bytes.data(), bytes.size(), [out](const char *data, DWORD size, DWORD *put) {
    return WriteFile(out, data, size, put, nullptr) != 0;
  });
}

bool source_file::open(const std::string &name) {
  close();
  std::wstring path;
  if (!system_path(widen(name), path)) {
    return false;
  }
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  own().handle = handle;
  // Only a file on a disk holds a texture; this also catches a drive letter
  // that stands for a device.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    close();
    return false;
  }
  return true;
}

bool source_file::read(texture &texture_in) {
  std::size_t filled = 0;
  while (filled < texture_in.size()) {
    DWORD got = 0;
    if (ReadFile(own().handle, texture_in.data() + filled, static_cast<DWORD>(texture_in.size() - filled),
                 &got, nullptr) == 0) {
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

void source_file::close() { close_handle(own().handle); }

bool result_file::create(const std::string &outname) {
  discard();
  std::wstring path;
  if (!system_path(widen(outname), path)) {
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
    // A link is replaced by a plain file.
    attributes = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 0 : attributes & kept_attributes;
    if (attributes == 0) {
      attributes = FILE_ATTRIBUTE_NORMAL;
    }
  }

  // 2. The temporary file beside it.
  return take_tempname(GetCurrentProcessId(), [&](const std::string &tempname) {
    std::wstring temppath = folder + widen(tempname);
    DWORD error = 0;
    const HANDLE handle = create_temporary(temppath, attributes, error);
    if (handle != INVALID_HANDLE_VALUE) {
      own().name = std::move(path);
      own().tempname = std::move(temppath);
      own().handle = handle;
      return name_try::made;
    }
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? name_try::taken : name_try::failed;
  });
}

bool result_file::write(const texture &texture_out) {
  if (own().handle == nullptr) {
    return false;
  }
  // The file stays open: put_in_place() renames it by its handle.
  const HANDLE handle = own().handle;
  return write_all(texture_out.data(), texture_out.size(),
                   [handle](const std::uint8_t *data, DWORD size, DWORD *put) {
                     return WriteFile(handle, data, size, put, nullptr) != 0;
                   }) == texture_out.size();
}

bool result_file::put_in_place() {
  if (own().tempname.empty()) {
    return false;
  }
  // The open file is renamed by its handle where the system can; where it
  // cannot, it is closed and moved by its name (windows/replace.h).
  DWORD error = 0;
  const bool moved = put_in_place_with(
      [this](DWORD &why) { return rename_by_handle(own().handle, own().name, why); },
      [this](DWORD &why) { return move_by_name(own().handle, own().tempname, own().name, why); },
      [](DWORD ms) { Sleep(ms); }, [&error](auto attempt) { return locked_try(attempt, error); }, error);
  if (!moved) {
    return false;  // discard() removes the temporary file
  }
  close_handle(own().handle);
  own().tempname.clear();
  return true;
}

void result_file::discard() {
  close_handle(own().handle);
  if (!own().tempname.empty()) {
    remove_temporary_now(own().tempname);
    own().tempname.clear();
  }
}

}  // namespace cart2polar
