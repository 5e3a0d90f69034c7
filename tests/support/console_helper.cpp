// SPDX-License-Identifier: MIT
// Runs a program with its standard output on this process's console, opened
// the way a launcher or "> CON" opens it, and writes what the console then
// shows to a file, as UTF-8, one line per row, trailing blanks cut.
//
//   console_helper TRANSCRIPT HOW PROGRAM ARGUMENT
//
// HOW is "write" (CONOUT$ opened for writing only), "read-write" (CONOUT$
// opened for both) or "nul" (the null device, a character device that is no
// console). Exits with 0 when all of it worked. Start it with a console of
// its own (CREATE_NO_WINDOW), so that the screen holds only the program's
// output.
#include <windows.h>

#include <string>

#include "windows/wide.h"

namespace {

// The columns of the screen the tool writes to: more than its longest line.
constexpr SHORT wide_rows = 400;

std::wstring quoted(const std::wstring &word) { return L"\"" + word + L"\""; }

HANDLE open_stdout(const std::wstring &how) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (how == L"write") {
    return CreateFileW(L"CONOUT$", GENERIC_WRITE, share, &inherited, OPEN_EXISTING, 0, nullptr);
  }
  if (how == L"read-write") {
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, &inherited, OPEN_EXISTING, 0,
                       nullptr);
  }
  if (how == L"nul") {
    return CreateFileW(L"NUL", GENERIC_WRITE, share, &inherited, OPEN_EXISTING, 0, nullptr);
  }
  return INVALID_HANDLE_VALUE;
}

int run(int count, wchar_t **argv) {
  if (count != 5) {
    return 2;
  }
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(screen, &info) == 0) {
    return 3;
  }
  // Rows wider than any line the tool prints, so that none is wrapped.
  if (info.dwSize.X < wide_rows) {
    info.dwSize.X = wide_rows;
    if (SetConsoleScreenBufferSize(screen, info.dwSize) == 0 ||
        GetConsoleScreenBufferInfo(screen, &info) == 0) {
      return 3;
    }
  }
  // An empty screen, written from its top left corner.
  const COORD origin{0, 0};
  DWORD filled = 0;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  if (FillConsoleOutputCharacterW(screen, L' ', cells, origin, &filled) == 0 ||
      SetConsoleCursorPosition(screen, origin) == 0) {
    return 4;
  }

  const HANDLE out = open_stdout(argv[2]);
  if (out == INVALID_HANDLE_VALUE) {
    return 5;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring command = quoted(argv[3]) + L" " + quoted(argv[4]);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
      0) {
    return 6;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(out);

  // The rows down to the last one written.
  if (GetConsoleScreenBufferInfo(screen, &info) == 0) {
    return 7;
  }
  std::string transcript;
  const auto width = static_cast<DWORD>(info.dwSize.X);
  std::wstring row(width, L' ');
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD got = 0;
    if (ReadConsoleOutputCharacterW(screen, &row[0], width, COORD{0, y}, &got) == 0) {
      return 8;
    }
    const std::wstring text = row.substr(0, row.find_last_not_of(L' ') + 1);
    transcript += cart2polar::narrow(text) + "\n";
  }
  // Rows left empty below the text say nothing.
  while (transcript.size() >= 2 && transcript.compare(transcript.size() - 2, 2, "\n\n") == 0) {
    transcript.pop_back();
  }
  if (transcript == "\n") {
    transcript.clear();
  }
  const HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  const bool written =
      file != INVALID_HANDLE_VALUE &&
      WriteFile(file, transcript.data(), static_cast<DWORD>(transcript.size()), &put, nullptr) != 0 &&
      put == transcript.size();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  return written ? 0 : 9;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) {
    return 1;
  }
  const int status = run(count, argv);
  LocalFree(argv);
  return status;
}
