// SPDX-License-Identifier: MIT
// Tests of the cart2polar command that only Windows can give: names outside
// the ANSI code page beside their look-alikes, backslash paths, device names,
// verbatim names, file attributes, names at the length limits, replacing a
// result that is in use, the console however it was opened, and the
// executable's resources.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/cli.h"
#include "windows/wide.h"

namespace fs = std::filesystem;

namespace cart2polar {
namespace {

fs::path u8(const std::string &name) { return fs::u8path(name); }

// The same file under a name the system takes as it is: "NUL.raw" here is a
// file in the work folder, not the null device. name uses '\' between parts.
fs::path verbatim(const std::string &name) {
  return fs::u8path("\\\\?\\" + fs::current_path().u8string() + "\\" + name);
}

// The names in the work folder as files() gives them, found through the
// verbatim names: a folder called "aux.d" is the device AUX to the plain ones.
std::set<std::string> verbatim_files() {
  const std::string work = "\\\\?\\" + fs::current_path().u8string() + "\\";
  std::set<std::string> names;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(fs::u8path(work))) {
    std::string name = entry.path().u8string().substr(work.size());
    for (char &c : name) {
      c = c == '\\' ? '/' : c;
    }
    names.insert(name);
  }
  return names;
}

// The attributes these tests set and Wine keeps; Wine adds "archive" to all.
constexpr DWORD watched_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD attributes_of(const fs::path &path) { return GetFileAttributesW(path.c_str()) & watched_attributes; }

// Bytes no result of source_bytes can equal: a look-alike's texture.
const std::string other_bytes = bytes_of(fixtures::noise_texture(0x5EED));
const std::string old_result = "an older result, shorter than a table";

TEST_F(cli, converts_exactly_the_file_named_never_a_look_alike) {
  struct case_ {
    const char *what;
    std::vector<std::string> folders;
    std::string source;              // holds source_bytes
    std::string outname;             // its result
    std::string look_alike;          // holds other_bytes, if not empty
    std::string look_alike_outname;  // holds old_result before and after the run
  };
  // clang-format off
  const case_ cases[] = {
      {"a with macron", {}, "tāst.raw", "tāst.OUT", "tast.raw", "tast.OUT"},
      {"fullwidth letters", {}, "ｔｅｓｔ.raw", "ｔｅｓｔ.OUT", "test.raw", "test.OUT"},
      {"division slash, no folder", {"a"}, "a∕b.raw", "a∕b.OUT", "a/b.raw", "a/b.OUT"},
      {"Cyrillic", {}, "плитка.raw", "плитка.OUT", "", ""},
      {"Chinese", {}, "纹理.raw", "纹理.OUT", "", ""},
      {"outside the basic plane", {}, "𝔱𝔢𝔵.raw", "𝔱𝔢𝔵.OUT", "tex.raw", "tex.OUT"},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    std::set<std::string> expected_files = {c.source, c.outname};
    for (const std::string &folder : c.folders) {
      fs::create_directory(u8(folder));
      expected_files.insert(folder);
    }
    write_file(u8(c.source), source_bytes);
    const bool look_alike_exists = !c.look_alike.empty();
    if (look_alike_exists) {
      write_file(u8(c.look_alike), other_bytes);
      write_file(u8(c.look_alike_outname), old_result);
      expected_files.insert({c.look_alike, c.look_alike_outname});
    }

    expect_conversion({c.source}, u8(c.source), source_bytes, u8(c.outname), c.outname);
    if (look_alike_exists) {
      EXPECT_TRUE(read_file(u8(c.look_alike)) == other_bytes);
      EXPECT_EQ(read_file(u8(c.look_alike_outname)), old_result);
    }
    EXPECT_EQ(files(), expected_files);
  }
}

TEST_F(cli, converts_through_backslash_paths) {
  struct case_ {
    const char *what;
    std::string folder;
    std::string source;    // holds source_bytes, '/' between parts
    std::string argument;  // the same with '\'
    std::string outname;   // as printed
    std::string outfile;   // the result, '/' between parts
  };
  // A folder that puts the result just short of MAX_PATH and the temporary
  // file beside it past it; the work folder's own path is counted.
  const std::size_t work_length = fs::current_path().wstring().size() + 1;
  const std::string deep(250 - work_length - std::string("\\pic.OUT").size(), 'd');
  // clang-format off
  const case_ cases[] = {
      {"sub-folder", "sub", "sub/pic.raw", "sub\\pic.raw", "sub\\pic.OUT", "sub/pic.OUT"},
      {"dot in the folder's name", "dir.old", "dir.old/pic.raw", "dir.old\\pic.raw", "dir.OUT", "dir.OUT"},
      {"both separators", "dir.old/sub", "dir.old/sub/pic.raw", "dir.old\\sub/pic.raw", "dir.OUT", "dir.OUT"},
      {"Cyrillic folder and file", "папка", "папка/плитка.raw", "папка\\плитка.raw", "папка\\плитка.OUT", "папка/плитка.OUT"},
      {"dot in a Chinese folder's name", "纹理.d", "纹理.d/pic.raw", "纹理.d\\pic.raw", "纹理.OUT", "纹理.OUT"},
      {"result near MAX_PATH", deep, deep + "/pic.raw", deep + "\\pic.raw", deep + "\\pic.OUT", deep + "/pic.OUT"},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    fs::create_directories(u8(c.folder));
    write_file(u8(c.source), source_bytes);
    std::set<std::string> expected_files = {c.source, c.outfile};
    for (fs::path folder = u8(c.folder); !folder.empty(); folder = folder.parent_path()) {
      expected_files.insert(folder.generic_u8string());
    }

    expect_conversion({c.argument}, u8(c.source), source_bytes, u8(c.outfile), c.outname);
    EXPECT_EQ(files(), expected_files);
  }
}

// The device tests make files under device names, which only their verbatim
// names reach: a run killed half-way would leave them where removing the
// test's folder by plain names never ends. Such leftovers go first.
class cli_devices : public cli {
 protected:
  void SetUp() override {
    const std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path base = fs::temp_directory_path() / ("cart2polar-cli-" + test_name);
    std::error_code ignored;
    fs::remove_all(fs::u8path("\\\\?\\" + fs::absolute(base).u8string()), ignored);
    cli::SetUp();
  }
};

TEST_F(cli_devices, device_names_are_refused_at_once) {
  struct case_ {
    const char *what;
    std::string folder;    // made first, under its verbatim name, when not empty
    std::string file;      // a real file holding source_bytes, under its verbatim name, if not empty
    std::string argument;  // '\' between parts
    std::string expected;
  };
  // clang-format off
  const case_ cases[] = {
      {"serial port", "", "COM1.raw", "COM1.raw", banner + "Error opening COM1.raw.\n\n"},
      {"auxiliary device", "", "aux.raw", "aux.raw", banner + "Error opening aux.raw.\n\n"},
      {"console", "", "con.raw", "con.raw", banner + "Error opening con.raw.\n\n"},
      {"null device", "", "NUL.raw", "NUL.raw", banner + "Error opening NUL.raw.\n\n"},
      {"null device in a folder", "sub", "sub\\Nul.raw", "sub\\Nul.raw", banner + "Error opening sub\\Nul.raw.\n\n"},
      {"pipe namespace", "", "pic.raw", "\\\\.\\pipe\\pic.raw", banner + "Error opening \\\\.\\pipe\\pic.raw.\n\n"},
      {"result is a device", "aux.d", "aux.d\\pic.raw", "aux.d\\pic.raw",
       refused("aux.d\\pic.raw", "Error creating aux.OUT.\n\n")},
      {"result is the null device", "NUL.d", "NUL.d\\pic.raw", "NUL.d\\pic.raw",
       refused("NUL.d\\pic.raw", "Error creating NUL.OUT.\n\n")},
      // Wine's drive Z: is the host's root, where /dev/zero would read as zeros.
      {"a device through a drive path", "", "", "Z:\\dev\\zero", banner + "Error opening Z:\\dev\\zero.\n\n"},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file.empty()) {
      const HANDLE device = CreateFileW(widen(c.argument).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
      if (device == INVALID_HANDLE_VALUE) {
        continue;  // not under Wine: the drive holds no such device
      }
      CloseHandle(device);
    }
    if (!c.folder.empty()) {
      ASSERT_NE(CreateDirectoryW(verbatim(c.folder).c_str(), nullptr), 0);
    }
    std::set<std::string> expected_files;
    if (!c.file.empty()) {
      write_file(verbatim(c.file), source_bytes);
      expected_files.insert(fs::path(c.file).generic_u8string());
    }
    if (!c.folder.empty()) {
      expected_files.insert(c.folder);
    }

    expect_console(run({c.argument}), c.expected);
    if (!c.file.empty()) {
      EXPECT_TRUE(read_file(verbatim(c.file)) == source_bytes);
    }
    EXPECT_EQ(verbatim_files(), expected_files);

    // The plain names mean the devices, so only the verbatim ones remove the files.
    if (!c.file.empty()) {
      EXPECT_NE(DeleteFileW(verbatim(c.file).c_str()), 0);
    }
    if (!c.folder.empty()) {
      EXPECT_NE(RemoveDirectoryW(verbatim(c.folder).c_str()), 0);
    }
    clear_work();
  }
}

// The work folder's verbatim path, with name after it; name is taken as it is.
std::string verbatim_name(const std::string &name) {
  return "\\\\?\\" + fs::current_path().u8string() + "\\" + name;
}

TEST_F(cli, verbatim_names_reach_exactly_the_file_typed) {
  struct case_ {
    const char *what;
    std::string source;      // holds source_bytes, made through its verbatim name
    std::string look_alike;  // holds other_bytes, made through its verbatim name, if not empty
    std::string argument;    // of the work folder: \\?\ and the work folder's path are put first
    bool verbatim;           // whether the argument is put in the verbatim form
    bool converted;          // else "Error opening"
  };
  // clang-format off
  const case_ cases[] = {
      {"trailing dot, beside the file without it", "pic.raw.", "pic.raw", "pic.raw.", true, true},
      {"trailing space, beside the file without it", "pic.raw ", "pic.raw", "pic.raw ", true, true},
      {"trailing dots, the file without them not there", "tex..", "", "tex..", true, true},
      // An ordinary name ending in a dot means the file without it, as in cmd and Explorer.
      {"plain name with a trailing dot", "pic.raw", "pic.raw.", "pic.raw.", false, true},
      // Windows itself refuses what only resolving would make into pic.raw.
      {"'..' is a name, not the folder above", "pic.raw", "", "nosuch\\..\\pic.raw", true, false},
      {"'.' is a name, not this folder", "pic.raw", "", ".\\pic.raw", true, false},
      {"'/' is no separator", "pic.raw", "", "nosuch/../pic.raw", true, false},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(verbatim(c.source), source_bytes);
    std::set<std::string> expected_files = {c.source};
    if (!c.look_alike.empty()) {
      write_file(verbatim(c.look_alike), other_bytes);
      expected_files.insert(c.look_alike);
    }
    const std::string argument = c.verbatim ? verbatim_name(c.argument) : c.argument;
    const std::size_t dot = argument.find('.');
    const std::string outname = argument.substr(0, dot) + ".OUT";
    const std::string outfile = outname.substr(outname.find_last_of('\\') + 1);

    if (c.converted) {
      expected_files.insert(outfile);
      expect_conversion({argument}, verbatim(c.source), source_bytes, verbatim(outfile), outname);
    } else {
      expect_console(run({argument}), banner + "Error opening " + argument + ".\n\n");
    }
    EXPECT_TRUE(read_file(verbatim(c.source)) == source_bytes);
    if (!c.look_alike.empty()) {
      EXPECT_TRUE(read_file(verbatim(c.look_alike)) == other_bytes);
    }
    EXPECT_EQ(verbatim_files(), expected_files);

    for (const std::string &name : verbatim_files()) {
      EXPECT_NE(DeleteFileW(verbatim(name).c_str()), 0) << name;
    }
  }
}

// A named pipe of this test's own, which sees whether a client opened it.
class pipe_server {
 public:
  pipe_server()
      : name_("cart2polar-test-" + std::to_string(GetCurrentProcessId())),
        pipe_(CreateNamedPipeW(widen("\\\\.\\pipe\\" + name_).c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr)) {}
  pipe_server(const pipe_server &) = delete;
  pipe_server &operator=(const pipe_server &) = delete;
  ~pipe_server() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CloseHandle(pipe_);
    }
  }
  bool made() const { return pipe_ != INVALID_HANDLE_VALUE; }
  const std::string &name() const { return name_; }

  // Whether a client has opened the pipe, whether or not it closed it since;
  // the pipe listens for the next one afterwards.
  bool was_opened() const {
    // A pipe that does not wait tells at once: still listening, or why not.
    const bool opened = ConnectNamedPipe(pipe_, nullptr) != 0 || GetLastError() != ERROR_PIPE_LISTENING;
    if (opened) {
      DisconnectNamedPipe(pipe_);
    }
    return opened;
  }

 private:
  std::string name_;
  HANDLE pipe_;
};

TEST_F(cli, devices_in_the_verbatim_form_are_refused_before_opening) {
  pipe_server pipe;
  ASSERT_TRUE(pipe.made());
  const std::string drive = fs::current_path().u8string().substr(0, 2);  // "C:"
  const std::string pipes[] = {
      "\\\\?\\pipe\\" + pipe.name(),
      "\\\\?\\PIPE\\" + pipe.name(),
      "//?/pipe/" + pipe.name(),
      "\\\\.\\pipe\\" + pipe.name(),
      "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\" + pipe.name(),
      // A machine's pipes as a share: this machine's own by its names.
      "\\\\localhost\\pipe\\" + pipe.name(),
      "\\\\127.0.0.1\\PIPE\\" + pipe.name(),
      "\\\\?\\UNC\\localhost\\pipe\\" + pipe.name(),
      "//localhost/Pipe/" + pipe.name(),
  };
  for (const std::string &argument : pipes) {
    SCOPED_TRACE(argument);
    expect_console(run({argument}), banner + "Error opening " + argument + ".\n\n");
    EXPECT_FALSE(pipe.was_opened());
  }
  // What these open cannot be seen from here; they are refused all the same.
  const std::string others[] = {"\\\\?\\NUL",
                                "\\\\?\\COM1",
                                "\\\\?\\CON",
                                "\\\\?\\" + drive,
                                "\\\\localhost\\mailslot\\cart2polar",
                                "\\\\?\\UNC\\localhost\\MAILSLOT\\c2p"};
  for (const std::string &argument : others) {
    SCOPED_TRACE(argument);
    expect_console(run({argument}), banner + "Error opening " + argument + ".\n\n");
  }
  EXPECT_EQ(files(), std::set<std::string>{});
}

TEST_F(cli, a_source_in_the_device_namespace_is_read_and_its_result_names_no_file) {
  // The first '.' is the device namespace's own, so the result is \\.OUT,
  // which names no file, as "\\127.OUT" from a share \\127.0.0.1\... does not.
  // (Wine opens no volume by its GUID and no share: windows_rules_test
  // holds those names.)
  write_file("pic.raw", source_bytes);
  const std::string argument = "\\\\.\\" + fs::current_path().u8string() + "\\pic.raw";
  expect_console(run({argument}), refused(argument, "Error creating \\\\.OUT.\n\n"));
  EXPECT_EQ(files(), std::set<std::string>{"pic.raw"});
}

// The path of a program of the build as Windows names it.
std::wstring program_path(std::string path) {
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;  // a cross build names it by its host path, drive Z: to Wine
  }
  std::replace(path.begin(), path.end(), '/', '\\');
  return widen(path);
}

// Starts command with its standard output and error going to file, if one is
// given, and gives the process, or nullptr (support/launch_windows.h).
HANDLE start(const std::wstring &command, const fs::path &out, DWORD flags = 0) {
  return start_process(command, out, out, flags);
}

DWORD finish(HANDLE process) { return finish_process(process); }

std::wstring tool_command(const std::string &argument) {
  return L"\"" + widen(tool_path()) + L"\" \"" + widen(argument) + L"\"";
}

TEST_F(cli, console_gets_the_names_as_they_are_however_it_was_opened) {
  struct case_ {
    const char *what;
    const char *how;   // how console_helper opens the tool's standard output
    std::string stem;  // the source is stem.raw, the result stem.OUT
    bool shown;        // whether the screen shows the lines (a console) or stays empty
  };
  // A name long enough that its messages are printed in several pieces, the
  // first of them ending inside a two-byte character (and short enough, in
  // bytes, for the file systems Wine keeps its files on).
  const std::string long_stem = "x" + [] {
    std::string cyrillic;
    for (int i = 0; i < 124; ++i) {
      cyrillic += "п";
    }
    return cyrillic;
  }();
  const case_ cases[] = {
      {"opened for writing only", "write", "плитка", true},
      {"opened for reading and writing", "read-write", "плитка", true},
      {"a name printed in pieces", "write", long_stem, true},
      // A character device that is no console gets the bytes: the screen stays empty.
      {"the null device", "nul", "плитка", false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    const std::string source = c.stem + ".raw";
    const std::string result = c.stem + ".OUT";
    write_file(u8(source), source_bytes);
    const fs::path transcript = fs::absolute("../screen.txt");
    const std::wstring command = L"\"" + program_path(CART2POLAR_CONSOLE_HELPER) + L"\" \"" +
                                 transcript.wstring() + L"\" " + widen(c.how) + L" \"" + widen(tool_path()) +
                                 L"\" \"" + widen(source) + L"\"";
    // A console of its own, without a window.
    const HANDLE helper = start(command, fs::path(), CREATE_NO_WINDOW);
    ASSERT_NE(helper, nullptr);
    ASSERT_EQ(finish(helper), 0u);

    const std::string lines =
        banner + "Reading " + source + ": ok.\nRemapping: ok.\nWriting " + result + ": ok.\n";
    EXPECT_EQ(read_file(transcript), c.shown ? lines : std::string());
    EXPECT_TRUE(read_file(u8(result)) == expected_result(source_bytes));
    EXPECT_EQ(files(), (std::set<std::string>{source, result}));
  }
}

TEST_F(cli, a_run_a_program_or_a_script_started_never_waits_for_a_key) {
  // Only a console window made for the tool by Explorer waits for a key
  // after the last line; a run a program or a script started must never
  // wait, for no one may be there to press one.
  write_file("pic.raw", source_bytes);
  struct case_ {
    const char *what;
    std::wstring command;
    DWORD flags;
  };
  const std::wstring cmd = L"cmd.exe /c start \"\" /wait " + tool_command("pic.raw");
  const case_ cases[] = {
      {"a console of its own without a window", tool_command("pic.raw"), CREATE_NO_WINDOW},
      {"a new console, made by a program", tool_command("pic.raw"), CREATE_NEW_CONSOLE},
      // cmd takes the quotes around the whole command off.
      {"a new console, input from NUL", L"cmd.exe /c \"" + tool_command("pic.raw") + L" <NUL\"",
       CREATE_NEW_CONSOLE},
      {"no console at all", tool_command("pic.raw"), DETACHED_PROCESS},
      {"a batch file's start /wait", cmd, CREATE_NEW_CONSOLE},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fs::remove("pic.OUT") || !fs::exists("pic.OUT"));
    const HANDLE process = start(c.command, fs::path(), c.flags);
    ASSERT_NE(process, nullptr);
    const bool ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
    if (!ended) {
      TerminateProcess(process, 1);
    }
    EXPECT_TRUE(ended) << "the tool waits for a key no one can press";
    EXPECT_EQ(finish(process), ended ? 0u : 1u);
    EXPECT_TRUE(read_file("pic.OUT") == expected_result(source_bytes));
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
  }
}

TEST_F(cli, messages_are_utf8_even_for_a_name_with_a_lone_surrogate) {
  // Such a name reaches the tool only from a program that starts it with
  // CreateProcessW; the files are opened under the real name all the same.
  const std::wstring source =
      L"a\xD800"
      L"b.raw";
  const std::wstring outfile =
      L"a\xD800"
      L"b.OUT";
  const std::string shown =
      "a\xEF\xBF\xBD"
      "b";  // U+FFFD in the lone surrogate's place
  const HANDLE made = CreateFileW(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  const bool source_made = made != INVALID_HANDLE_VALUE;
  if (source_made) {
    DWORD put = 0;
    WriteFile(made, source_bytes.data(), static_cast<DWORD>(source_bytes.size()), &put, nullptr);
    CloseHandle(made);
  }
  const fs::path out = fs::absolute("../surrogate.txt");
  const std::wstring command = L"\"" + widen(tool_path()) + L"\" \"" + source + L"\"";
  const HANDLE process = start(command, out);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(finish(process), 0u);

  if (source_made) {
    EXPECT_EQ(read_file(out), console(converted(shown + ".raw", shown + ".OUT")));
    EXPECT_TRUE(read_file(fs::path(outfile)) == expected_result(source_bytes));
  } else {
    // The system here keeps no such name: the tool's message is what is left to see.
    EXPECT_EQ(read_file(out), console(banner + "Error opening " + shown + ".raw.\n\n"));
  }
  RecordProperty("surrogate_name_made", source_made ? "yes" : "no");
}

TEST_F(cli, concurrent_runs_on_one_name_each_put_their_result_in_place_or_leave_another_runs) {
  write_file("pic.raw", source_bytes);
  write_file("pic.OUT", old_result);
  const int runs = 32;
  std::vector<HANDLE> processes;
  for (int i = 0; i < runs; ++i) {
    const HANDLE process =
        start(tool_command("pic.raw"), fs::absolute("../run" + std::to_string(i) + ".txt"));
    ASSERT_NE(process, nullptr);
    processes.push_back(process);
  }
  for (int i = 0; i < runs; ++i) {
    EXPECT_EQ(finish(processes[i]), 0u);
  }
  // A run replaces only the file it looked at: where another run's result
  // took its place meanwhile, that one is left and the run says so.
  int put = 0;
  for (int i = 0; i < runs; ++i) {
    const std::string out = read_file(fs::absolute("../run" + std::to_string(i) + ".txt"));
    put += out == console(converted("pic.raw", "pic.OUT")) ? 1 : 0;
    if (out != console(converted("pic.raw", "pic.OUT"))) {
      EXPECT_EQ(out, console(refused("pic.raw", "Writing pic.OUT: Error writing pic.OUT.\n\n")))
          << "run " << i;
    }
  }
  EXPECT_GE(put, 1);
  EXPECT_TRUE(read_file("pic.OUT") == expected_result(source_bytes));
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

// Whether the work folder holds a temporary file of the tool with the whole
// table in it: the moment the tool puts it in place.
bool temporary_file_is_whole() {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(L".cart2polar-*.tmp", &found);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  FindClose(search);
  // Asked of the file itself: a folder's listing can lag behind an open file.
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(found.cFileName, GetFileExInfoStandard, &data) != 0 &&
         data.nFileSizeHigh == 0 && data.nFileSizeLow == source_bytes.size();
}

// Opens name for reading the way viewers, virus scanners and indexers do:
// shared for reading, writing and deleting.
HANDLE hold_shared(const wchar_t *name) {
  return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

TEST_F(cli, a_result_held_for_a_moment_is_replaced_once_let_go) {
  write_file("pic.raw", source_bytes);
  write_file("pic.OUT", old_result);
  // Held the way a virus scanner or an indexer holds a file for a moment.
  const HANDLE holder = hold_shared(L"pic.OUT");
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const fs::path out = fs::absolute("../held.txt");
  const HANDLE process = start(tool_command("pic.raw"), out);
  ASSERT_NE(process, nullptr);

  // Let go once the table is written, while the tool puts it in place.
  bool seen = false;
  while (!seen && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    seen = temporary_file_is_whole();
    if (!seen) {
      Sleep(1);
    }
  }
  CloseHandle(holder);
  EXPECT_EQ(finish(process), 0u);

  EXPECT_TRUE(seen) << "the tool ended before the table was seen whole";
  EXPECT_EQ(read_file(out), console(converted("pic.raw", "pic.OUT")));
  EXPECT_TRUE(read_file("pic.OUT") == expected_result(source_bytes));
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

TEST_F(cli, a_result_another_program_holds_is_replaced_whole_or_kept_whole) {
  write_file("pic.raw", source_bytes);
  write_file("pic.OUT", old_result);
  // Held the way viewers and scanners hold a file: shared for everything.
  const HANDLE holder = hold_shared(L"pic.OUT");
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  const run_result result = run({"pic.raw"});
  // The holder still reads the old file, whole, whichever way it went.
  std::string held(old_result.size() + 1, '\0');
  DWORD got = 0;
  EXPECT_NE(ReadFile(holder, &held[0], static_cast<DWORD>(held.size()), &got, nullptr), 0);
  held.resize(got);
  EXPECT_EQ(held, old_result);
  CloseHandle(holder);

  // Windows 10 1607 and later replace it on NTFS; older systems (and Wine)
  // refuse while it is held, and keep it.
  const std::string replaced = read_file("pic.OUT");
  if (replaced == old_result) {
    expect_console(result, refused("pic.raw", "Writing pic.OUT: Error writing pic.OUT.\n\n"));
  } else {
    expect_console(result, converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(replaced == expected_result(source_bytes));
  }
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

// The tool run on pic.raw with its output into a pipe that takes no more
// than is read from it: once the lines before "Writing" are read and the
// temporary file exists, the tool stands still between looking at the
// result's name and putting the table in place, until meanwhile() has run.
// Gives what the tool printed.
std::string run_held_before_writing(const std::function<void()> &meanwhile) {
  const std::wstring name = L"\\\\.\\pipe\\cart2polar-held-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no pipe: " << GetLastError();
    return std::string();
  }
  const HANDLE process = start(tool_command("pic.raw"), fs::path(name));
  std::string out;
  if (process != nullptr) {
    const std::string before_writing = console(banner + "Reading pic.raw: ok.\nRemapping: ok.\n");
    char byte = 0;
    DWORD got = 0;
    while (out.size() < before_writing.size() && ReadFile(pipe, &byte, 1, &got, nullptr) != 0 && got == 1) {
      out += byte;
    }
    bool held = out == before_writing;
    WIN32_FIND_DATAW found;
    HANDLE search = INVALID_HANDLE_VALUE;
    while (held && (search = FindFirstFileW(L".cart2polar-*.tmp", &found)) == INVALID_HANDLE_VALUE) {
      held = WaitForSingleObject(process, 1) == WAIT_TIMEOUT;
    }
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
    }
    EXPECT_TRUE(held) << "the tool did not stop before writing: " << out;
    if (held) {
      meanwhile();
    }
    char buffer[256];
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0) {
      out.append(buffer, got);
    }
    EXPECT_EQ(finish(process), 0u);
  }
  CloseHandle(pipe);
  return out;
}

TEST_F(cli, a_result_replaces_only_the_file_that_stood_under_its_name_when_it_was_looked_at) {
  const std::string intruder = "another program's file, shorter than a table";
  const auto put_in = [&intruder] { write_file("pic.OUT", intruder); };
  // Made before the old file goes, so that it is another file on any file
  // system (ext4 under Wine gives a freed file's number to the next one).
  const auto swap_in = [&intruder] {
    write_file("other.tmp", intruder);
    ASSERT_NE(MoveFileExW(L"other.tmp", L"pic.OUT", MOVEFILE_REPLACE_EXISTING), 0);
  };
  const std::string not_written = console(refused("pic.raw", "Writing pic.OUT: Error writing pic.OUT.\n\n"));
  const std::string written = console(converted("pic.raw", "pic.OUT"));
  struct case_ {
    const char *what;
    bool old;                         // an old result stands under pic.OUT when the tool looks
    std::function<void()> meanwhile;  // what another program does while the table is written
    std::string expected_out;
    bool replaced;  // else pic.OUT holds the intruder
  };
  const case_ cases[] = {
      {"a file comes under a free name", false, put_in, not_written, false},
      {"another file takes the old one's place", true, swap_in, not_written, false},
      {"the old file is written to in place", true, put_in, written, true},
      {"the old file is removed", true, [] { fs::remove("pic.OUT"); }, written, true},
      {"nothing happens to a free name", false, [] {}, written, true},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file("pic.raw", source_bytes);
    if (c.old) {
      write_file("pic.OUT", old_result);
    }
    EXPECT_EQ(run_held_before_writing(c.meanwhile), c.expected_out);
    EXPECT_TRUE(read_file("pic.OUT") == (c.replaced ? expected_result(source_bytes) : intruder));
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
  }
}

TEST_F(cli, a_temporary_file_a_scanner_looks_at_is_deleted_all_the_same) {
  write_file("pic.raw", source_bytes);
  write_file("pic.OUT", old_result);
  // The old result held for good, so that the tool tries for a while to put
  // the table in place (where the system cannot rename over a held file).
  const HANDLE holder = hold_shared(L"pic.OUT");
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const fs::path out = fs::absolute("../scanned.txt");
  const HANDLE process = start(tool_command("pic.raw"), out);
  ASSERT_NE(process, nullptr);

  // Meanwhile a scanner opens the temporary file whenever it can, without
  // sharing it for deleting, and holds it until the tool has ended.
  // Another program that would write into it, sharing everything, is kept
  // out too: the table is the tool's alone until it has its name.
  HANDLE scanner = INVALID_HANDLE_VALUE;
  bool seen = false;
  int writers_refused = 0;
  int writers_let_in = 0;
  while (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(L".cart2polar-*.tmp", &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      seen = true;
      if (scanner == INVALID_HANDLE_VALUE) {
        scanner = CreateFileW(found.cFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
      }
      const HANDLE writer =
          CreateFileW(found.cFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      if (writer != INVALID_HANDLE_VALUE) {
        ++writers_let_in;
        CloseHandle(writer);
      } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        ++writers_refused;
      }
    }
    Sleep(1);
  }
  const DWORD status = finish(process);
  const bool scanned = scanner != INVALID_HANDLE_VALUE;
  if (scanned) {
    CloseHandle(scanner);
  }
  CloseHandle(holder);

  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(seen) << "the tool ended before its temporary file was seen";
  EXPECT_FALSE(scanned) << "the scanner opened the temporary file without sharing it for deleting";
  EXPECT_EQ(writers_let_in, 0) << "times another program opened the temporary file for writing";
  EXPECT_GT(writers_refused, 0) << "no write open was refused for sharing";
  // Windows 10 1607 and later replace a held file on NTFS; older systems
  // (and Wine) keep it. Either way no temporary file is left.
  const std::string result = read_file("pic.OUT");
  if (result == old_result) {
    EXPECT_EQ(read_file(out), console(refused("pic.raw", "Writing pic.OUT: Error writing pic.OUT.\n\n")));
  } else {
    EXPECT_EQ(read_file(out), console(converted("pic.raw", "pic.OUT")));
    EXPECT_TRUE(result == expected_result(source_bytes));
  }
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

TEST_F(cli, result_the_system_refuses_is_found_before_writing) {
  struct case_ {
    const char *what;
    std::string source;  // holds source_bytes
    std::string argument;
    std::string outname;
    std::string old_result;  // stands under outname if not empty
    DWORD attributes;        // given to the old result, or to the source that is its own result
    bool held;               // the old result is open in this process, shared with no one
  };
  // clang-format off
  const case_ cases[] = {
      {"read-only result", "pic.raw", "pic.raw", "pic.OUT", old_result, FILE_ATTRIBUTE_READONLY, false},
      {"read-only source is its own result", "X.OUT", "X.OUT", "X.OUT", "", FILE_ATTRIBUTE_READONLY, false},
      {"read-only hidden result", "pic.raw", "pic.raw", "pic.OUT", old_result,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, false},
      {"result in use without sharing", "pic.raw", "pic.raw", "pic.OUT", old_result, 0, true},
      // The source's name is resolved past the missing folder, the result's is not.
      {"result in a missing folder", "pic.raw", "missing\\..\\pic.raw", "missing\\.OUT", "", 0, false},
      // "ab:c.OUT" is the stream c.OUT of a file ab, which is no result.
      {"result in another file's stream", "pic.raw", "ab:c.d\\..\\pic.raw", "ab:c.OUT", "", 0, false},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file(u8(c.source), source_bytes);
    const std::string before_bytes = c.old_result.empty() ? source_bytes : c.old_result;
    if (!c.old_result.empty()) {
      write_file(u8(c.outname), c.old_result);
    }
    const bool stands = c.outname == c.source || !c.old_result.empty();
    if (stands) {
      ASSERT_NE(
          SetFileAttributesW(u8(c.outname).c_str(), c.attributes == 0 ? FILE_ATTRIBUTE_NORMAL : c.attributes),
          0);
    }
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.held) {
      holder = CreateFileW(u8(c.outname).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    const std::set<std::string> before = files();

    expect_console(run({c.argument}), refused(c.argument, "Error creating " + c.outname + ".\n\n"));
    if (holder != INVALID_HANDLE_VALUE) {
      CloseHandle(holder);
    }
    EXPECT_EQ(files(), before);
    if (stands) {
      EXPECT_TRUE(read_file(u8(c.outname)) == before_bytes);
      EXPECT_EQ(attributes_of(u8(c.outname)), c.attributes);
      SetFileAttributesW(u8(c.outname).c_str(), FILE_ATTRIBUTE_NORMAL);  // so that it can be removed
    }
  }
}

// The short (8.3) name the system gives the file name in the work folder,
// or "" when it gives none.
std::string short_name_of(const std::string &name) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetShortPathNameW(u8(name).c_str(), buffer, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::string() : narrow(std::wstring(buffer, length));
}

TEST_F(cli, a_result_is_only_ever_the_file_stored_under_its_name) {
  // An unrelated table whose short name another run's result name can be.
  const std::string precious = "old-tunnel-big.OUT";
  write_file(precious, old_result);
  const std::string precious_short = short_name_of(precious);
  ASSERT_FALSE(precious_short.empty() || precious_short == precious) << "the volume gives no short names";
  struct case_ {
    const char *what;
    std::string source;  // holds source_bytes
    std::string outname;
    bool replaced;  // the run writes the table into outname, else it is refused
  };
  // clang-format off
  const case_ cases[] = {
      // A source whose long name looks like the short one gives that short name as its result.
      {"result named like another file's short name", precious_short.substr(0, precious_short.find('.')) + ".raw",
       precious_short, false},
      // The file system ignores case: pic.out is stored under its result's name.
      {"source is its own result in another case", "pic.out", "pic.OUT", true},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file(precious, old_result);
    ASSERT_EQ(short_name_of(precious), precious_short);
    write_file(u8(c.source), source_bytes);
    const std::set<std::string> before = files();

    if (c.replaced) {
      expect_conversion({c.source}, u8(c.source), source_bytes, u8(c.outname), c.outname);
    } else {
      expect_console(run({c.source}), refused(c.source, "Error creating " + c.outname + ".\n\n"));
      EXPECT_TRUE(read_file(u8(c.source)) == source_bytes);
    }
    EXPECT_TRUE(read_file(precious) == old_result) << precious << " was written";
    EXPECT_EQ(files(), before);
  }
}

TEST_F(cli, replaced_result_keeps_its_hidden_and_system_attributes) {
  struct case_ {
    const char *what;
    DWORD attributes;  // of the old result, and of the new one
  };
  const case_ cases[] = {
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file("pic.raw", source_bytes);
    write_file("pic.OUT", old_result);
    ASSERT_NE(SetFileAttributesW(L"pic.OUT", c.attributes), 0);

    expect_conversion({"pic.raw"}, "pic.raw", source_bytes, "pic.OUT", "pic.OUT");
    EXPECT_EQ(attributes_of(L"pic.OUT"), c.attributes);
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
  }
}

TEST_F(cli, names_at_the_length_limit) {
  struct case_ {
    const char *what;
    std::string source;  // holds source_bytes
    std::string expected;
    std::string outname;  // the result written, if not empty
  };
  const std::string stem(251, 'm');  // with ".OUT", the longest name a folder holds
  // clang-format off
  const case_ cases[] = {
      {"result of 255 characters", stem + ".raw", converted(stem + ".raw", stem + ".OUT"), stem + ".OUT"},
      {"result of 256 characters", stem + "m.r", refused(stem + "m.r", "Error creating " + stem + "m.OUT.\n\n"), ""},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file(c.source, source_bytes);
    std::set<std::string> expected_files = {c.source};
    if (!c.outname.empty()) {
      expected_files.insert(c.outname);
    }

    expect_console(run({c.source}), c.expected);
    if (!c.outname.empty()) {
      EXPECT_TRUE(read_file(c.outname) == expected_result(source_bytes));
    }
    EXPECT_EQ(files(), expected_files);
  }
}

// The resources of the executable, as Windows reads them.
std::wstring version_string(const std::vector<char> &info, const wchar_t *name) {
  void *value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (VerQueryValueW(info.data(), key.c_str(), &value, &length) == 0 || length == 0) {
    return L"";
  }
  return std::wstring(static_cast<const wchar_t *>(value), length - 1);
}

TEST(executable, carries_its_version_and_description) {
  const fs::path tool = u8(tool_path());
  const DWORD size = GetFileVersionInfoSizeW(tool.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_NE(GetFileVersionInfoW(tool.c_str(), 0, size, info.data()), 0);

  const std::wstring version = fs::u8path(CART2POLAR_VERSION).wstring();
  EXPECT_EQ(version_string(info, L"FileVersion"), version);
  EXPECT_EQ(version_string(info, L"ProductVersion"), version);
  EXPECT_EQ(version_string(info, L"ProductName"), L"cart2polar");
  EXPECT_EQ(version_string(info, L"OriginalFilename"), L"cart2polar.exe");
  EXPECT_EQ(version_string(info, L"FileDescription"),
            L"Converts a raw 256x256 texture into a polar lookup table");

  void *fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(info.data(), L"\\", &fixed, &length), 0);
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const VS_FIXEDFILEINFO &numbers = *static_cast<const VS_FIXEDFILEINFO *>(fixed);
  const std::wstring dotted = std::to_wstring(HIWORD(numbers.dwFileVersionMS)) + L"." +
                              std::to_wstring(LOWORD(numbers.dwFileVersionMS)) + L"." +
                              std::to_wstring(HIWORD(numbers.dwFileVersionLS));
  EXPECT_EQ(dotted, version);
  EXPECT_EQ(numbers.dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(executable, manifest_asks_for_long_paths) {
  const fs::path tool = u8(tool_path());
  const HMODULE module =
      LoadLibraryExW(tool.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // CREATEPROCESS_MANIFEST_RESOURCE_ID, the one a process starts with.
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char *>(LockResource(loaded)), SizeofResource(module, found));
  FreeLibrary(module);

  EXPECT_NE(
      manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                    "</longPathAware>"),
      std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
}

}  // namespace
}  // namespace cart2polar
