// SPDX-License-Identifier: MIT
// The one way the Windows tests start a program: CreateProcessW, its output
// to files, a start the system refuses for the moment tried again.
#ifndef CART2POLAR_TESTS_SUPPORT_LAUNCH_WINDOWS_H
#define CART2POLAR_TESTS_SUPPORT_LAUNCH_WINDOWS_H

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace cart2polar {

namespace fs = std::filesystem;

// A start that Windows refuses is tried this many times, after waits that
// double from the first: about 13 s in all.
constexpr int start_tries = 10;
constexpr DWORD first_start_wait_ms = 25;

// The system's text for an error code, on one line.
inline std::string system_message(DWORD error) {
  char *text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : std::string("no text for it");
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return "error " + std::to_string(error) + ", " + message;
}

// Starts command (a whole command line), with standard output going to the
// file out and standard error to err, each when not empty (the same file
// when they are the same), and gives the process, or nullptr.
//
// A busy machine can refuse a start for the moment. Wine does whenever the
// new process or one of its threads cannot be made (fork and clone fail
// with EAGAIN near a limit on processes, as other builds, test suites and
// Wine prefixes beside it take theirs): CreateProcessW then gives
// ERROR_INTERNAL_ERROR (1359) or ERROR_NOT_ENOUGH_MEMORY (8), and cmd,
// starting a program for std::system, exit status 9009. A refused start is
// tried again after waits that double, each refusal printed with its reason,
// so that a run that fails at last says why, and one that was merely
// refused for a moment goes on.
inline HANDLE start_process(std::wstring command, const fs::path &out, const fs::path &err, DWORD flags = 0) {
  DWORD wait_ms = first_start_wait_ms;
  for (int attempt = 1;; ++attempt) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto open_output = [&inherited](const fs::path &path) {
      return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                         CREATE_ALWAYS, 0, nullptr);
    };
    HANDLE out_file = INVALID_HANDLE_VALUE;
    HANDLE err_file = INVALID_HANDLE_VALUE;
    const bool redirected = !out.empty() || !err.empty();
    if (redirected) {
      out_file = out.empty() ? INVALID_HANDLE_VALUE : open_output(out);
      err_file = err.empty() ? INVALID_HANDLE_VALUE : err == out ? out_file : open_output(err);
      if ((!out.empty() && out_file == INVALID_HANDLE_VALUE) ||
          (!err.empty() && err_file == INVALID_HANDLE_VALUE)) {
        ADD_FAILURE() << "cannot open the output files: " << system_message(GetLastError());
        return nullptr;
      }
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = out_file;
      startup.hStdError = err_file;
    }
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, redirected ? TRUE : FALSE,
                                        flags, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    if (out_file != INVALID_HANDLE_VALUE) {
      CloseHandle(out_file);
    }
    if (err_file != INVALID_HANDLE_VALUE && err_file != out_file) {
      CloseHandle(err_file);
    }
    if (started != 0) {
      CloseHandle(process.hThread);
      return process.hProcess;
    }
    std::fprintf(stderr, "start %d of %d refused (%s): %s\n", attempt, start_tries,
                 system_message(error).c_str(), fs::path(command).u8string().c_str());
    if (attempt == start_tries) {
      return nullptr;
    }
    Sleep(wait_ms);
    wait_ms *= 2;
  }
}

// Waits for the process to end and gives its exit status.
inline DWORD finish_process(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return status;
}

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_SUPPORT_LAUNCH_WINDOWS_H
