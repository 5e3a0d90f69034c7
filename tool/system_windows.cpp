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
// \\.\pipe\..., \\?\pipe\..., \\?\CON, \\host\pipe\..., \\host\mailslot\...) are
// refused by their names, before anything is opened.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "system.h"
#include "tempname.h"
#include "windows/desktop.h"
#include "windows/keep.h"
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

// The temporary file is known by its handle alone: it stays open from its
// making until it is renamed into place or deleted, both through the handle,
// so that no other program can open it in between and keep it from either.
struct result_state {
  std::wstring path;       // the result's path, "\\?\..."
  std::wstring request;    // the rename to it, made before the temporary file
  name_look looked;        // what stood under the result's name when it was looked at
  void *handle = nullptr;  // the temporary file's HANDLE, then the result's until it is closed
};

// windows/keep.h gives the system's values without its headers.
static_assert(attribute::readonly == FILE_ATTRIBUTE_READONLY && attribute::hidden == FILE_ATTRIBUTE_HIDDEN &&
                  attribute::system == FILE_ATTRIBUTE_SYSTEM &&
                  attribute::directory == FILE_ATTRIBUTE_DIRECTORY &&
                  attribute::archive == FILE_ATTRIBUTE_ARCHIVE &&
                  attribute::normal == FILE_ATTRIBUTE_NORMAL &&
                  attribute::reparse_point == FILE_ATTRIBUTE_REPARSE_POINT &&
                  attribute::not_content_indexed == FILE_ATTRIBUTE_NOT_CONTENT_INDEXED &&
                  attribute::encrypted == FILE_ATTRIBUTE_ENCRYPTED,
              "the attributes of windows/keep.h");
static_assert(already_exists == ERROR_ALREADY_EXISTS, "the error of windows/keep.h");
static_assert(security_information::owner == OWNER_SECURITY_INFORMATION &&
                  security_information::group == GROUP_SECURITY_INFORMATION &&
                  security_information::dacl == DACL_SECURITY_INFORMATION &&
                  security_information::protected_dacl == PROTECTED_DACL_SECURITY_INFORMATION &&
                  security_information::unprotected_dacl == UNPROTECTED_DACL_SECURITY_INFORMATION,
              "the security information of windows/keep.h");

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

// The identity of the open file, or false.
bool identity_of(HANDLE handle, file_identity &identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle, &information) == 0) {
    return false;
  }
  identity.volume = information.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return true;
}

// Opens what stands under path itself, never what a link there points to,
// with access and shared for everything: a file, a folder or a link.
HANDLE open_name(const std::wstring &path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What stands under path now, into now; gives false and the reason in error
// when the system cannot tell (a folder on the way that has gone ...).
bool look_now(const std::wstring &path, name_look &now, DWORD &error) {
  const HANDLE handle = open_name(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    now.stands = false;
    return error == ERROR_FILE_NOT_FOUND;
  }
  now.stands = identity_of(handle, now.identity);
  error = GetLastError();
  CloseHandle(handle);
  return now.stands;
}

// Whether the file under path may be replaced: what opening it for writing
// would refuse (a file in use without sharing, one the access list protects)
// and a device are refused. Only the name is opened, never what a link there
// points to. A file in use is looked at again after the waits a move has
// (windows/replace.h): another run that has just put its result there holds
// it, unshared, until it closes it a moment later, as a scanner may. Gives
// the file's identity in identity.
bool may_replace(const std::wstring &path, file_identity &identity) {
  unsigned long wait_ms = 1;
  for (int retry = 0;; ++retry) {
    const HANDLE handle = CreateFileW(path.c_str(), DELETE | FILE_WRITE_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK && identity_of(handle, identity);
      CloseHandle(handle);
      return on_disk;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || retry == move_retries) {
      return false;
    }
    Sleep(wait_ms);
    wait_ms = std::min(wait_ms * 2, longest_move_wait_ms);
  }
}

// Whether what stands under path is stored under name, the last part of
// path, as the file system compares names (ignoring case): a name can also
// be another file's short (8.3) name, "VERY~F5V.OUT" for
// "very-precious-242.OUT", and that file is no old result of this one.
bool stored_under(const std::wstring &path, std::wstring_view name) {
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  FindClose(search);
  return CompareStringOrdinal(found.cFileName, -1, name.data(), static_cast<int>(name.size()), TRUE) ==
         CSTR_EQUAL;
}

// Marks the open file for deletion, which happens when its last handle
// closes: its name goes at once where the system can (POSIX semantics, on
// NTFS in Windows 10 and later), else as soon as a program that shares it
// for deleting lets go. Nothing more can be done about a file that refuses
// both.
void delete_by_handle(HANDLE handle) {
  // FileDispositionInfoEx and its flags (delete, POSIX semantics), which the
  // headers declare only for newer targets than this program asks for.
  constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  DWORD flags = 0x1 | 0x2;
  if (SetFileInformationByHandle(handle, file_disposition_info_ex, &flags, sizeof flags) == 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  }
}

// --- what the result keeps of the file it replaces, and which file it replaces
//
// The rules are windows/keep.h's; here are the calls that carry them out.

// An old file's security as the system gives it, in one block of its own.
struct old_security {
  PSECURITY_DESCRIPTOR descriptor = nullptr;  // holds the parts below
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;  // nullptr for a file without an access list, open to all
  bool dacl_protected = false;
  old_security() = default;
  old_security(const old_security &) = delete;
  old_security &operator=(const old_security &) = delete;
  ~old_security() { LocalFree(descriptor); }
};

// Gives the temporary file of state the security of the file that stood
// under the result's name when it was looked at, as it is now: false when
// another file has taken its place, or its access list cannot be read or
// given. Where it has gone, the result is a new file: nothing to carry.
bool carry_security(const result_state &state) {
  const HANDLE old = open_name(state.path, READ_CONTROL);
  if (old == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  name_look now;
  now.stands = identity_of(old, now.identity);
  const bool carried =
      choose_rename(state.looked, now) == rename_choice::replacing &&
      carry_security_with<old_security>(
          [old](old_security &security) {
            if (GetSecurityInfo(
                    old, SE_FILE_OBJECT,
                    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                    &security.owner, &security.group, &security.dacl, nullptr,
                    &security.descriptor) != ERROR_SUCCESS) {
              return false;
            }
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            if (GetSecurityDescriptorControl(security.descriptor, &control, &revision) == 0) {
              return false;
            }
            security.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
            return true;
          },
          [&state](std::uint32_t information, const old_security &security) {
            PSID owner = (information & OWNER_SECURITY_INFORMATION) != 0 ? security.owner : nullptr;
            PSID group = (information & GROUP_SECURITY_INFORMATION) != 0 ? security.group : nullptr;
            PACL dacl = (information & DACL_SECURITY_INFORMATION) != 0 ? security.dacl : nullptr;
            return SetSecurityInfo(state.handle, SE_FILE_OBJECT, information, owner, group, dacl, nullptr) ==
                   ERROR_SUCCESS;
          });
  CloseHandle(old);
  return carried;
}

// One rename of the temporary file of state into place, by kind: over the
// file looked at if it still stands there, to the free name if none does,
// and none at all (ERROR_ALREADY_EXISTS) where another file has come.
bool rename_as_looked(result_state &state, rename_kind kind, DWORD &error) {
  return rename_as_looked_with(
      state.looked, [&state](name_look &now, DWORD &why) { return look_now(state.path, now, why); },
      [&state, kind](bool replace, DWORD &why) {
        return rename_by_handle(state.handle, state.request, kind, replace, why);
      },
      error);
}

// --- removing the temporary file when Ctrl+C or a closed console ends the run
//
// The handler runs on a thread of its own while the program goes on, and is
// handed nothing but the event: all it reaches is here, the one result state
// that has a temporary file, under a lock. The temporary file is created,
// renamed and deleted under that lock, so that the handler finds it either
// this run's, and marks it for deletion, or in place and no longer its own.
// Once the handler has run, no temporary file is made or renamed any more:
// the process ends, and with it the file's last handle.

struct cleanup_state {
  SRWLOCK lock = SRWLOCK_INIT;
  result_state *live = nullptr;  // the state whose temporary file the handler deletes
  bool ending = false;           // the handler has run
};
cleanup_state cleanup;

BOOL WINAPI remove_temporary(DWORD /*event*/) {
  AcquireSRWLockExclusive(&cleanup.lock);
  if (cleanup.live != nullptr) {
    // The program may be writing through the handle this moment: it stays open.
    delete_by_handle(cleanup.live->handle);
  }
  cleanup.ending = true;
  ReleaseSRWLockExclusive(&cleanup.lock);
  return FALSE;  // the next handler, the system's, ends the process
}

// Creates the temporary file of state under path, writable only by us and
// shared only for deleting: no other program can open it without letting it
// be deleted. Gives false and the reason in error.
bool create_temporary(result_state &state, const std::wstring &path, DWORD attributes, DWORD &error) {
  AcquireSRWLockExclusive(&cleanup.lock);
  bool made = false;
  if (cleanup.ending) {
    error = ERROR_OPERATION_ABORTED;
  } else {
    // DELETE: the handle itself is renamed into place, or deleted. The most
    // the system allows besides: the owner's WRITE_DAC, for the old file's
    // access list, and WRITE_OWNER where the caller may give the file away.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | MAXIMUM_ALLOWED,
                                      FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr);
    error = GetLastError();
    made = handle != INVALID_HANDLE_VALUE;
    if (made) {
      state.handle = handle;
      cleanup.live = &state;
    }
  }
  ReleaseSRWLockExclusive(&cleanup.lock);
  return made;
}

// Runs one try at putting the temporary file of state in place under the
// lock; once it is in place the handler leaves it alone. No try runs once
// the handler has.
template <typename attempt_step>
bool locked_try(result_state &state, attempt_step attempt, DWORD &error) {
  AcquireSRWLockExclusive(&cleanup.lock);
  bool moved = false;
  error = ERROR_OPERATION_ABORTED;
  if (!cleanup.ending) {
    moved = attempt();
    if (moved && cleanup.live == &state) {
      cleanup.live = nullptr;
    }
  }
  ReleaseSRWLockExclusive(&cleanup.lock);
  return moved;
}

// Deletes the temporary file of state, if it has one, and closes it.
void delete_temporary(result_state &state) {
  AcquireSRWLockExclusive(&cleanup.lock);
  if (cleanup.live == &state) {
    cleanup.live = nullptr;
    delete_by_handle(state.handle);
  }
  ReleaseSRWLockExclusive(&cleanup.lock);
  close_handle(state.handle);
}

// --- a console window of the program's own
//
// Started by a double-click, or with a picture dropped on it, the program
// gets a console window of its own, which closes the moment the program
// ends, before its lines can be read. Such a window waits for a key instead;
// windows/desktop.h decides from what is known at the start. Nothing is
// printed for it, so the program's lines stay as they are.

bool is_console(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The path of the program that started this one, or "" where it cannot be
// told: it has ended, or its number has since gone to a younger process.
std::wstring parent_program() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return std::wstring();
  }
  DWORD parent_id = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more != 0; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      parent_id = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  const HANDLE parent =
      parent_id == 0 ? nullptr : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
  if (parent == nullptr) {
    return std::wstring();
  }
  FILETIME parent_start{}, own_start{}, unused{};
  wchar_t path[MAX_PATH];
  DWORD length = MAX_PATH;
  const bool older = GetProcessTimes(parent, &parent_start, &unused, &unused, &unused) != 0 &&
                     GetProcessTimes(GetCurrentProcess(), &own_start, &unused, &unused, &unused) != 0 &&
                     CompareFileTime(&parent_start, &own_start) <= 0;
  const bool named = older && QueryFullProcessImageNameW(parent, 0, path, &length) != 0;
  CloseHandle(parent);
  return named ? std::wstring(path, length) : std::wstring();
}

bool started_from_the_desktop() {
  start_facts facts;
  DWORD processes[2];
  facts.console_processes = GetConsoleProcessList(processes, 2);
  const HWND window = GetConsoleWindow();
  facts.window_shows = window != nullptr && IsWindowVisible(window) != 0 && IsIconic(window) == 0;
  facts.output_is_console = is_console(STD_OUTPUT_HANDLE);
  facts.input_is_console = is_console(STD_INPUT_HANDLE);
  // A console shared with a shell, the usual case, spares the look at the processes.
  if (facts.console_processes == 1) {
    facts.parent = parent_program();
  }
  return waits_for_a_key(facts);
}

// Waits until a key other than Shift, Ctrl or Alt is pressed in the console.
void wait_for_a_key() {
  const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    return;
  }
  FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (ReadConsoleInputW(input, &record, 1, &got) == 0 || got == 0) {
      break;  // nothing can be read: the window closes as it would have
    }
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
      if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) {
        break;
      }
    }
  }
  CloseHandle(input);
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

// The units of text with each '\n' preceded by '\r', in converted, which
// holds at least twice as many units as text.
template <typename unit>
std::size_t with_cr_lf(const unit *text, std::size_t size, unit *converted) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') {
      converted[units++] = '\r';
    }
    converted[units++] = text[i];
  }
  return units;
}

// The bytes printed in one piece: a message is printed in pieces of at most
// this many, through buffers on the stack, never cutting a UTF-8 sequence.
constexpr std::size_t print_piece = 256;

std::size_t piece_at(std::string_view text, std::size_t at) {
  std::size_t end = std::min(text.size(), at + print_piece);
  while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return end - at;
}

}  // namespace

// The platform's states of the two files, private to this file.
struct source_file::state : source_state {};
struct result_file::state : result_state {};

source_file::source_file() { room_.make<state>(); }

source_file::~source_file() {
  close();
  room_.destroy<state>();
}

source_file::state &source_file::own() { return room_.get<state>(); }

result_file::result_file() { room_.make<state>(); }

result_file::~result_file() {
  discard();
  room_.destroy<state>();
}

result_file::state &result_file::own() { return room_.get<state>(); }

void start_process() {
  // A drive without its medium is reported as a failure, not by a dialog box
  // that waits for a click.
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(remove_temporary, TRUE);
  // After main() returns; Ctrl+C and closing the window end the wait, and
  // the run, at once.
  if (started_from_the_desktop()) {
    std::atexit(wait_for_a_key);
  }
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
  // Nothing is allocated: a run prints while its temporary file exists.
  // A console shows UTF-16 as it is, whatever its code page. It is known by
  // WriteConsoleW working: a console opened for writing only refuses
  // GetConsoleMode, and the other character devices (NUL, a serial port)
  // refuse WriteConsoleW before writing anything, and get the bytes. A file
  // or a pipe gets the bytes, names in UTF-8, lines ended by CR LF. Nothing
  // is to be done about a console that cannot be written.
  bool console = GetFileType(out) == FILE_TYPE_CHAR;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view piece = text.substr(at, piece_at(text, at));
    if (console) {
      wchar_t wide[print_piece];
      wchar_t lines[2 * print_piece];
      const std::size_t units = with_cr_lf(wide, widen_into(piece, wide), lines);
      const std::size_t put = write_all(lines, units, [out](const wchar_t *data, DWORD size, DWORD *done) {
        return WriteConsoleW(out, data, size, done, nullptr) != 0;
      });
      if (put == 0 && at == 0) {
        console = false;  // no console after all: the bytes, from the start
        continue;
      }
      if (put < units) {
        return;  // should it fail part-way, nothing is written twice
      }
    } else {
      char lines[2 * print_piece];
      const std::size_t size = with_cr_lf(piece.data(), piece.size(), lines);
      if (write_all(lines, size, [out](const char *data, DWORD chunk, DWORD *done) {
            return WriteFile(out, data, chunk, done, nullptr) != 0;
          }) < size) {
        return;
      }
    }
    at += piece.size();
  }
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
  const std::wstring_view last_part = std::wstring_view(path).substr(split);
  // Some systems take a longer name than the volume holds as one that is not
  // there. A ':' names a stream of another file: "ab:c.OUT" is the stream
  // c.OUT of the file ab, and a table there is no result of its own.
  if (last_part.empty() || last_part.size() > longest_name(folder) ||
      last_part.find(L':') != last_part.npos) {
    return false;
  }

  // 1. Look at the name: what stands there must be a file that may be replaced.
  name_look looked;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      return false;  // a missing folder, a name the system refuses ...
    }
    attributes = FILE_ATTRIBUTE_NORMAL;
  } else {
    // A file found only by its short name is another file.
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
        !stored_under(path, last_part) || !may_replace(path, looked.identity)) {
      return false;
    }
    looked.stands = true;
    attributes = kept_attributes(attributes);
  }

  // 2. The temporary file beside it.
  own().path = path;
  own().looked = looked;
  own().request = rename_request(path);
  tempname_text taken{};
  return take_tempname(GetCurrentProcessId(), taken, [&](const std::string &tempname) {
    DWORD error = 0;
    if (create_temporary(own(), folder + widen(tempname), attributes, error)) {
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
  if (own().handle == nullptr) {
    return false;
  }
  // The old file's security as it is now, before the table takes its place.
  if (own().looked.stands && !carry_security(own())) {
    return false;
  }
  // The open file is renamed by its handle, with POSIX semantics where the
  // system can, else the older way (windows/replace.h); each try looks again
  // at what stands under the name (windows/keep.h).
  DWORD error = 0;
  const bool moved =
      put_in_place_with([this](DWORD &why) { return rename_as_looked(own(), rename_kind::posix, why); },
                        [this](DWORD &why) { return rename_as_looked(own(), rename_kind::plain, why); },
                        [](DWORD ms) { Sleep(ms); },
                        [this, &error](auto attempt) { return locked_try(own(), attempt, error); }, error);
  if (!moved) {
    return false;  // discard() deletes the temporary file
  }
  close_handle(own().handle);  // the result's now
  return true;
}

void result_file::discard() { delete_temporary(own()); }

}  // namespace cart2polar
