// SPDX-License-Identifier: MIT
// Running the cart2polar command from a test: a scratch folder per test, the
// tool started through the shell, and its standard output, standard error,
// exit status and files read back exactly.
#ifndef CART2POLAR_TESTS_CLI_SUPPORT_H
#define CART2POLAR_TESTS_CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cart2polar/remap.h"
#include "fixtures.h"
#include "reference_remap.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <random>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace cart2polar {

namespace fs = std::filesystem;

#ifndef CART2POLAR_TOOL_EMULATOR
#define CART2POLAR_TOOL_EMULATOR ""  // a cross build's emulator, shell-quoted words each followed by a space
#endif

inline const std::string banner = "Carthesian -> polar coordinate converter, kob//.pLWn. 2007\n";

// The tool under test: the one this build made, or another one named by the
// environment variable CART2POLAR_TOOL (such as an older build's, to show
// that a test catches what that one gets wrong).
inline std::string tool_path() {
  const char *chosen = std::getenv("CART2POLAR_TOOL");
  std::string path = chosen != nullptr && chosen[0] != '\0' ? chosen : CART2POLAR_TOOL;
#ifdef _WIN32
  // A cross build names the tool by its host path, which Wine shows as drive Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  for (char &c : path) {
    c = c == '/' ? '\\' : c;
  }
#endif
  return path;
}

inline std::string quote(const std::string &word) {
#ifdef _WIN32
  return "\"" + word + "\"";
#else
  std::string quoted = "'";
  for (char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
#endif
}

// Standard output as the platform's console convention writes it: Windows
// ends its lines with CR LF. Result files are binary everywhere.
inline std::string console(const std::string &text) {
#ifdef _WIN32
  std::string converted;
  for (char c : text) {
    if (c == '\n') {
      converted += '\r';
    }
    converted += c;
  }
  return converted;
#else
  return text;
#endif
}

// A path's name as UTF-8 bytes with '/' between its parts, in C++17 (where
// generic_u8string gives std::string) as in C++20 (std::u8string).
inline std::string utf8_name(const fs::path &path) {
  const auto name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

// The path of a name given in UTF-8: bytes as they are on POSIX systems.
inline fs::path utf8_path(const std::string &name) {
#ifdef _WIN32
  return fs::u8path(name);
#else
  return fs::path(name);
#endif
}

inline std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string bytes_of(const texture &t) { return std::string(t.begin(), t.end()); }

// The result file a source file's bytes must give: its first 65,536 bytes,
// zeros past a short file's end, through the cell-by-cell formula.
inline std::string expected_result(const std::string &source) {
  texture in{};
  for (std::size_t i = 0; i < in.size() && i < source.size(); ++i) {
    in[i] = static_cast<std::uint8_t>(source[i]);
  }
  texture out;
  reference_remap(in, out);
  return bytes_of(out);
}

inline const std::string source_bytes = bytes_of(fixtures::noise_texture(0xC0FFEE));

#ifdef _WIN32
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
#endif

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// A new folder of its own for each run of a test, so that tests of two builds
// run side by side never meet. Searchable by everyone (a test may run the tool
// as another user); its contents belong to the test.
inline fs::path make_scratch_folder(const std::string &prefix) {
  const fs::path base = fs::temp_directory_path();
#ifdef _WIN32
  std::random_device random;
  for (;;) {
    const fs::path folder = base / (prefix + std::to_string(random()));
    if (fs::create_directory(folder)) {
      return folder;
    }
  }
#else
  std::string name = (base / (prefix + "XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) {
    return {};
  }
  fs::permissions(name, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  return name;
#endif
}

inline std::string converted(const std::string &argument, const std::string &outname) {
  return banner + "Reading " + argument + ": ok.\nRemapping: ok.\nWriting " + outname + ": ok.\n\n";
}

inline std::string refused(const std::string &argument, const std::string &message) {
  return banner + "Reading " + argument + ": ok.\nRemapping: ok.\n" + message;
}

// Each test runs the tool in a fresh folder of its own, so the relative names
// of the arguments and of the results land there.
class cli : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    base_ = make_scratch_folder(
        "cart2polar-cli-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-");
    ASSERT_FALSE(base_.empty()) << "no scratch folder";
    fs::create_directories(base_ / "work");
    fs::current_path(base_ / "work");
  }

  void TearDown() override {
    fs::current_path(home_);
    if (!base_.empty()) {
      fs::remove_all(base_);
    }
  }

  // Empties the work folder between the cases of a table.
  void clear_work() {
    for (const fs::directory_entry &entry : fs::directory_iterator(".")) {
      fs::remove_all(entry.path());
    }
  }

  // Runs the tool with these arguments; shell_prefix runs first in the same
  // shell (POSIX only). On Windows the tool is started directly, without cmd
  // in between, so that a start the system refuses is seen with its reason.
  run_result run(const std::vector<std::string> &arguments, const std::string &shell_prefix = "") {
    std::string command = shell_prefix + CART2POLAR_TOOL_EMULATOR + quote(tool_path());
#ifndef _WIN32
    // A fresh heap block is zero in a short-lived process, so a texel the tool
    // failed to set would pass for a zero it did set. This way glibc's
    // allocator fills every block it hands out with 0xAA instead (tunables the
    // caller set are kept; a sanitizer build uses an allocator of its own).
    command.insert(
        0,
        "GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.perturb=85; export GLIBC_TUNABLES; ");
#endif
    for (const std::string &argument : arguments) {
      // Two appends: GCC 12 warns (-Wrestrict) on " " + std::string in C++20.
      command += ' ';
      command += quote(argument);
    }
    const fs::path out = base_ / "stdout.txt";
    const fs::path err = base_ / "stderr.txt";
#ifdef _WIN32
    const HANDLE process = start_process(fs::u8path(command).wstring(), out, err);
    if (process == nullptr) {
      return {-1, "(not started)", "(not started)"};
    }
    const int status = static_cast<int>(finish_process(process));
#else
    command += " >" + quote(out.string()) + " 2>" + quote(err.string());
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return {status, read_file(out), read_file(err)};
  }

  // The names in the work folder, sub-folders included, with '/' between parts, in UTF-8.
  static std::set<std::string> files() {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(".")) {
      names.insert(utf8_name(fs::relative(entry.path(), ".")));
    }
    return names;
  }

  static void expect_console(const run_result &result, const std::string &expected) {
    EXPECT_EQ(result.out, console(expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  // Runs the tool with arguments and checks that it converts the file source,
  // which holds contents, into the file result: the messages name the first
  // argument and shown_outname, the result holds the table of contents and
  // nothing else, and the source is unchanged unless it is its own result.
  void expect_conversion(const std::vector<std::string> &arguments, const fs::path &source,
                         const std::string &contents, const fs::path &result,
                         const std::string &shown_outname) {
    expect_console(run(arguments), converted(arguments.at(0), shown_outname));
    const std::string table = read_file(result);
    EXPECT_EQ(table.size(), texture_size) << result;
    EXPECT_TRUE(table == expected_result(contents)) << result;
    std::error_code not_there;
    if (!fs::equivalent(source, result, not_there)) {
      EXPECT_TRUE(read_file(source) == contents) << source;
    }
  }

 private:
  fs::path home_;
  fs::path base_;
};

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_CLI_SUPPORT_H
