// SPDX-License-Identifier: MIT
// Tests of how a finished temporary file is put in place (windows/replace.h):
// the retries and the switch to the plain rename with scripted steps, then
// the renames on real files, one of them held open by another handle.
#include "windows/replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace cart2polar {
namespace {

namespace fs = std::filesystem;

// A step that fails with the errors of its script in turn, 0 meaning that
// it succeeds, and writes its name into the log of all steps.
struct scripted_step {
  const char *name;
  std::deque<unsigned long> script;
  std::string *log;

  bool operator()(unsigned long &error) {
    *log += std::string(log->empty() ? "" : " ") + name;
    const unsigned long next = script.empty() ? ERROR_GEN_FAILURE : script.front();
    if (!script.empty()) {
      script.pop_front();
    }
    if (next == 0) {
      return true;
    }
    error = next;
    return false;
  }
};

// Waits nothing; logs how long it was asked to wait.
struct logged_wait {
  std::string *log;
  void operator()(unsigned long ms) const { *log += " wait" + std::to_string(ms); }
};

// Lets every try run, as the program does until Ctrl+C.
const auto every_try = [](auto attempt) { return attempt(); };

TEST(put_in_place_with, renames_the_plain_way_from_the_first_refusal_on_and_retries_what_is_held) {
  const std::string eleven_tries =
      " wait1 posix wait2 posix wait4 posix wait8 posix wait16 posix wait32 posix"
      " wait64 posix wait128 posix wait250 posix wait250 posix";
  struct case_ {
    const char *what;
    std::deque<unsigned long> posix;
    std::deque<unsigned long> plain;
    bool moved;
    unsigned long error;  // what is left in error; unchanged (12345) after a success at once
    std::string log;
  };
  const case_ cases[] = {
      {"renamed by handle at once", {0}, {}, true, 12345, "posix"},
      {"no POSIX renames: invalid parameter",
       {ERROR_INVALID_PARAMETER},
       {0},
       true,
       ERROR_INVALID_PARAMETER,
       "posix plain"},
      {"no POSIX renames: invalid function",
       {ERROR_INVALID_FUNCTION},
       {0},
       true,
       ERROR_INVALID_FUNCTION,
       "posix plain"},
      {"no POSIX renames: not supported",
       {ERROR_NOT_SUPPORTED},
       {0},
       true,
       ERROR_NOT_SUPPORTED,
       "posix plain"},
      {"no POSIX renames: not implemented",
       {ERROR_CALL_NOT_IMPLEMENTED},
       {0},
       true,
       ERROR_CALL_NOT_IMPLEMENTED,
       "posix plain"},
      // Once plain, always plain: posix would refuse again.
      {"held old file, renamed the plain way on the third try",
       {ERROR_NOT_SUPPORTED, 0},
       {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, 0},
       true,
       ERROR_SHARING_VIOLATION,
       "posix plain wait1 plain wait2 plain"},
      {"held, renamed with POSIX semantics on the third try",
       {ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED, 0},
       {0},
       true,
       ERROR_ACCESS_DENIED,
       "posix wait1 posix wait2 posix"},
      {"held for good: the first try and ten retries",
       std::deque<unsigned long>(11, ERROR_SHARING_VIOLATION),
       {0},
       false,
       ERROR_SHARING_VIOLATION,
       "posix" + eleven_tries},
      {"held for good, the plain way",
       {ERROR_INVALID_PARAMETER},
       std::deque<unsigned long>(11, ERROR_LOCK_VIOLATION),
       false,
       ERROR_LOCK_VIOLATION,
       "posix plain wait1 plain wait2 plain wait4 plain wait8 plain wait16 plain wait32 "
       "plain"
       " wait64 plain wait128 plain wait250 plain wait250 plain"},
      {"a full disk is not waited for", {ERROR_DISK_FULL}, {0}, false, ERROR_DISK_FULL, "posix"},
      {"nor a missing folder",
       {ERROR_INVALID_FUNCTION},
       {ERROR_PATH_NOT_FOUND},
       false,
       ERROR_PATH_NOT_FOUND,
       "posix plain"},
      {"a held file, then a full disk",
       {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, 0},
       {0},
       false,
       ERROR_DISK_FULL,
       "posix wait1 posix"},
  };
  for (const case_ &c : cases) {
    std::string log;
    unsigned long error = 12345;
    const bool moved =
        put_in_place_with(scripted_step{"posix", c.posix, &log}, scripted_step{"plain", c.plain, &log},
                          logged_wait{&log}, every_try, error);
    EXPECT_EQ(moved, c.moved) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(log, c.log) << c.what;
  }
}

TEST(put_in_place_with, runs_no_step_in_a_try_that_is_not_let_run) {
  // As after Ctrl+C: the try gives its own reason, which is not waited out.
  std::string log;
  unsigned long error = 0;
  const auto refused = [&log](auto /*attempt*/) {
    log += "refused";
    return false;
  };
  const auto refusing_try = [&refused, &error](auto attempt) {
    error = ERROR_OPERATION_ABORTED;
    return refused(attempt);
  };
  EXPECT_FALSE(put_in_place_with(scripted_step{"posix", {0}, &log}, scripted_step{"plain", {0}, &log},
                                 logged_wait{&log}, refusing_try, error));
  EXPECT_EQ(error, static_cast<unsigned long>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(log, "refused");
}

// --- the request the system is handed

TEST(rename_request, names_the_target_by_its_length_in_bytes_and_carries_the_flags_asked) {
  // A name with a character outside the basic plane: two units, four bytes.
  const std::wstring target = L"\\\\?\\C:\\t\\r\u00e9sultat-\U0001D531.OUT";
  std::wstring request = rename_request(target);
  const auto &info = *reinterpret_cast<const FILE_RENAME_INFO *>(request.data());
  EXPECT_EQ(info.RootDirectory, nullptr);
  EXPECT_EQ(info.FileNameLength, target.size() * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(info.FileName, target.size()), target);
  EXPECT_EQ(info.FileName[target.size()], L'\0');

  // FileRenameInfoEx's flags, or the older FileRenameInfo's ReplaceIfExists
  // in the same place: replace-if-exists 1, POSIX semantics 2.
  struct case_ {
    const char *what;
    rename_kind kind;
    bool replace;
    DWORD flags;
  };
  const case_ cases[] = {
      {"POSIX semantics, replacing", rename_kind::posix, true, 0x1 | 0x2},
      {"POSIX semantics, to a free name only", rename_kind::posix, false, 0x2},
      {"plain, replacing", rename_kind::plain, true, 0x1},
      {"plain, to a free name only", rename_kind::plain, false, 0},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t size = prepare_rename(request, c.kind, c.replace);
    DWORD flags = 0;
    std::memcpy(&flags, request.data(), sizeof flags);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(size, offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(info.FileNameLength, target.size() * sizeof(wchar_t)) << "the name's length was overwritten";
  }
}

// --- on real files, in a scratch folder of the run's own

class put_in_place_files : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (;;) {
      folder_ = fs::temp_directory_path() / ("cart2polar-replace-" + std::to_string(random()));
      if (fs::create_directory(folder_)) {
        break;
      }
    }
    // A name outside the ANSI code page: the renames go by wide names only.
    target_ = folder_ / L"r\u00e9sultat-\u03c0-\u6771.OUT";
    temp_ = folder_ / L".cart2polar-1-0.tmp";
    std::ofstream(target_, std::ios::binary) << old_bytes;
  }

  void TearDown() override {
    if (temp_handle_ != nullptr) {
      CloseHandle(temp_handle_);
    }
    fs::remove_all(folder_);
  }

  // The temporary file as the program makes it: open for writing and for
  // being renamed, shared only for deleting, holding the new bytes.
  void make_temporary() {
    temp_handle_ = CreateFileW(temp_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(temp_handle_, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(
        WriteFile(temp_handle_, new_bytes.data(), static_cast<DWORD>(new_bytes.size()), &put, nullptr));
    ASSERT_EQ(put, new_bytes.size());
  }

  // The old file held by another program that shares it fully.
  HANDLE hold_target() const {
    return CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  static std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The size of the file under path, asked of its folder, without opening it.
  static long long size_of(const fs::path &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) {
      return -1;
    }
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  }

  // Closes the handle, which a rename leaves open, as the program does.
  void close_temporary() {
    ASSERT_NE(temp_handle_, nullptr) << "the handle was closed before the program closes it";
    CloseHandle(temp_handle_);
    temp_handle_ = nullptr;
  }

  // Whether a program that does not share what it opens for deleting (a
  // scanner, an indexer) can open the file under path.
  static bool opens_without_sharing_deletion(const fs::path &path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return false;
    }
    CloseHandle(file);
    return true;
  }

  // The program's own plain rename, through the file's handle.
  auto plain(std::string &log) {
    return [this, &log](unsigned long &error) {
      log += " plain";
      std::wstring request = rename_request(target_.native());
      return rename_by_handle(temp_handle_, request, rename_kind::plain, true, error);
    };
  }

  static constexpr const char *old_bytes = "the old result, longer than the new one";
  const std::string new_bytes = std::string("new\0result\r\n", 12);
  fs::path folder_;
  fs::path target_;
  fs::path temp_;
  HANDLE temp_handle_ = nullptr;
};

// Where renaming with POSIX semantics is refused, the plain rename is used.
const auto no_posix_rename = [](std::string &log) {
  return [&log](unsigned long &error) {
    log += "posix";
    error = ERROR_INVALID_PARAMETER;
    return false;
  };
};

TEST_F(put_in_place_files, renames_the_plain_way_over_the_old_file) {
  make_temporary();
  std::string log;
  unsigned long error = 0;
  ASSERT_TRUE(put_in_place_with(no_posix_rename(log), plain(log), logged_wait{&log}, every_try, error))
      << error;
  EXPECT_EQ(log, "posix plain");
  close_temporary();
  EXPECT_EQ(contents(target_), new_bytes);
  EXPECT_FALSE(fs::exists(temp_));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(put_in_place_files, a_rename_to_a_free_name_leaves_a_file_that_stands_there) {
  make_temporary();
  std::wstring request = rename_request(target_.native());
  unsigned long error = 0;
  EXPECT_FALSE(rename_by_handle(temp_handle_, request, rename_kind::plain, false, error));
  EXPECT_EQ(error, static_cast<unsigned long>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(is_transient(error)) << "a file that stands there is waited for";
  EXPECT_EQ(contents(target_), old_bytes);

  // Once the name is free, the same rename takes it.
  ASSERT_TRUE(fs::remove(target_));
  EXPECT_TRUE(rename_by_handle(temp_handle_, request, rename_kind::plain, false, error)) << error;
  close_temporary();
  EXPECT_EQ(contents(target_), new_bytes);
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(put_in_place_files, waits_while_the_old_file_is_held_then_replaces_it) {
  make_temporary();
  HANDLE held = hold_target();
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  std::string log;
  unsigned long error = 0;
  // The holder lets go during the second wait.
  const auto let_go_at_the_second_wait = [&log, &held](unsigned long ms) {
    log += " wait" + std::to_string(ms);
    if (ms == 2) {
      CloseHandle(held);
      held = nullptr;
    }
  };
  const bool moved =
      put_in_place_with(no_posix_rename(log), plain(log), let_go_at_the_second_wait, every_try, error);
  if (held != nullptr) {
    CloseHandle(held);
  }
  ASSERT_TRUE(moved) << error;
  EXPECT_EQ(log, "posix plain wait1 plain wait2 plain");
  close_temporary();
  EXPECT_EQ(contents(target_), new_bytes);
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(put_in_place_files, keeps_the_old_file_when_it_stays_held) {
  make_temporary();
  const HANDLE held = hold_target();
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  std::string log;
  unsigned long error = 0;
  // A scanner tries the temporary file at every wait: it must find it
  // impossible to open without sharing it for deleting, or the program
  // could not delete it afterwards.
  int opened = 0;
  const auto scanned_wait = [this, &log, &opened](unsigned long ms) {
    log += " wait" + std::to_string(ms);
    opened += opens_without_sharing_deletion(temp_) ? 1 : 0;
  };
  const bool moved = put_in_place_with(no_posix_rename(log), plain(log), scanned_wait, every_try, error);
  CloseHandle(held);
  EXPECT_FALSE(moved);
  EXPECT_EQ(opened, 0) << "times a scanner opened the temporary file";
  EXPECT_TRUE(is_transient(error)) << error;
  EXPECT_EQ(log,
            "posix plain wait1 plain wait2 plain wait4 plain wait8 plain wait16 plain wait32 "
            "plain"
            " wait64 plain wait128 plain wait250 plain wait250 plain");
  EXPECT_EQ(contents(target_), old_bytes);
  // Still open, and readable by no one, for the program to delete.
  EXPECT_EQ(size_of(temp_), static_cast<long long>(new_bytes.size()));
}

TEST_F(put_in_place_files, the_systems_own_steps_put_the_file_in_place) {
  // Both of the program's steps, as it calls them. A system that renames
  // with POSIX semantics does it; one that cannot must say so in a way that
  // is recognised, and the file is then renamed the plain way.
  make_temporary();
  std::string log;
  unsigned long handle_error = 0;
  const auto posix = [this, &log, &handle_error](unsigned long &error) {
    log += "posix";
    std::wstring request = rename_request(target_.native());
    const bool renamed = rename_by_handle(temp_handle_, request, rename_kind::posix, true, error);
    handle_error = renamed ? 0 : error;
    return renamed;
  };
  unsigned long error = 0;
  ASSERT_TRUE(put_in_place_with(posix, plain(log), logged_wait{&log}, every_try, error)) << error;
  if (handle_error == 0) {
    EXPECT_EQ(log, "posix");
  } else {
    EXPECT_TRUE(lacks_posix_rename(handle_error)) << handle_error;
    EXPECT_EQ(log, "posix plain");
  }
  close_temporary();
  RecordProperty("renamed_with", handle_error == 0 ? "POSIX semantics" : "the plain rename");
  std::printf("renamed with %s (error %lu)\n", handle_error == 0 ? "POSIX semantics" : "the plain rename",
              handle_error);
  EXPECT_EQ(contents(target_), new_bytes);
  EXPECT_FALSE(fs::exists(temp_));
}

}  // namespace
}  // namespace cart2polar
