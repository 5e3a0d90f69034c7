// SPDX-License-Identifier: MIT
// Tests of the cart2polar command that only Windows can give: names outside
// the ANSI code page beside their look-alikes, backslash paths, device names,
// file attributes, names at the length limits, and the executable's resources.
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "cli_support.h"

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

    expect_console(run({c.source}), converted(c.source, c.outname));
    EXPECT_TRUE(read_file(u8(c.outname)) == expected_result(source_bytes));
    EXPECT_TRUE(read_file(u8(c.source)) == source_bytes);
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

    expect_console(run({c.argument}), converted(c.argument, c.outname));
    EXPECT_TRUE(read_file(u8(c.outfile)) == expected_result(source_bytes));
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
    std::string file;      // a real file holding source_bytes, under its verbatim name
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
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.folder.empty()) {
      ASSERT_NE(CreateDirectoryW(verbatim(c.folder).c_str(), nullptr), 0);
    }
    write_file(verbatim(c.file), source_bytes);
    std::set<std::string> expected_files = {fs::path(c.file).generic_u8string()};
    if (!c.folder.empty()) {
      expected_files.insert(c.folder);
    }

    expect_console(run({c.argument}), c.expected);
    EXPECT_TRUE(read_file(verbatim(c.file)) == source_bytes);
    EXPECT_EQ(verbatim_files(), expected_files);

    // The plain names mean the devices, so only the verbatim ones remove the files.
    EXPECT_NE(DeleteFileW(verbatim(c.file).c_str()), 0);
    if (!c.folder.empty()) {
      EXPECT_NE(RemoveDirectoryW(verbatim(c.folder).c_str()), 0);
    }
    clear_work();
  }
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

    expect_console(run({"pic.raw"}), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == expected_result(source_bytes));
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
