// SPDX-License-Identifier: MIT
// Tests of the Windows program's decisions that need no Windows to be made:
// what a result keeps of the file it replaces and when it may replace it
// (windows/keep.h), and when a console window waits for a key
// (windows/desktop.h). They run on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "windows/desktop.h"
#include "windows/keep.h"

namespace cart2polar {
namespace {

TEST(kept_attributes, passes_on_what_the_old_file_is_and_nothing_it_merely_has) {
  using namespace attribute;
  struct case_ {
    const char *what;
    std::uint32_t old_attributes;
    std::uint32_t kept;
  };
  const case_ cases[] = {
      {"a plain file", archive, archive},
      {"nothing at all", 0, normal},
      {"normal", normal, normal},
      {"hidden and system", hidden | system | archive, hidden | system | archive},
      {"not content-indexed", not_content_indexed, not_content_indexed},
      // The successor of an encrypted file is created encrypted, or not at all.
      {"encrypted", encrypted | archive, encrypted | archive},
      {"encrypted and hidden", encrypted | hidden, encrypted | hidden},
      // A link is replaced by a plain file, which has none of the link's.
      {"a link", reparse_point | hidden | encrypted, normal},
      // What the look refuses or the system sets by itself is never asked for.
      {"read-only", readonly | archive, archive},
      {"compressed, sparse, temporary", 0x800 | 0x200 | 0x100, normal},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kept_attributes(c.old_attributes), c.kept);
  }
}

TEST(choose_rename, replaces_only_the_file_looked_at) {
  const name_look free;
  const name_look old{true, {0x1234, 42}};
  struct case_ {
    const char *what;
    name_look looked;
    name_look now;
    rename_choice choice;
  };
  const case_ cases[] = {
      {"a free name, still free", free, free, rename_choice::without_replacing},
      {"a file came under a free name", free, old, rename_choice::refused},
      {"the file looked at, still there", old, old, rename_choice::replacing},
      {"the file looked at has gone", old, free, rename_choice::without_replacing},
      {"another file in its place", old, {true, {0x1234, 43}}, rename_choice::refused},
      {"a file of the same index on another volume", old, {true, {0x1235, 42}}, rename_choice::refused},
      {"one index's high half differs",
       old,
       {true, {0x1234, 42 + (std::uint64_t{1} << 32)}},
       rename_choice::refused},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_rename(c.looked, c.now), c.choice);
  }
}

TEST(rename_as_looked_with, asks_to_replace_only_the_file_looked_at) {
  const name_look free;
  const name_look old{true, {7, 42}};
  const name_look other{true, {7, 43}};
  struct case_ {
    const char *what;
    name_look looked;
    name_look now;
    bool seen;  // the look tells what stands there
    std::string renames;
    bool renamed;
    unsigned long error;
  };
  const case_ cases[] = {
      {"a free name", free, free, true, "without replacing", true, 0},
      {"the file looked at", old, old, true, "replacing", true, 0},
      {"the old file has gone", old, free, true, "without replacing", true, 0},
      {"a file came under a free name", free, old, true, "", false, already_exists},
      {"another file took the old one's place", old, other, true, "", false, already_exists},
      {"the look fails", old, old, false, "", false, 3},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    std::string renames;
    unsigned long error = 0;
    const bool renamed = rename_as_looked_with(
        c.looked,
        [&c](name_look &now, unsigned long &why) {
          now = c.now;
          why = c.seen ? 0 : 3;
          return c.seen;
        },
        [&renames](bool replace, unsigned long & /*why*/) {
          renames += replace ? "replacing" : "without replacing";
          return true;
        },
        error);
    EXPECT_EQ(renamed, c.renamed);
    EXPECT_EQ(renames, c.renames);
    EXPECT_EQ(error, c.error);
  }
}

// A security as the steps below hand it on: which one, and its protection.
struct scripted_security {
  int id = 0;
  bool dacl_protected = false;
};

TEST(carry_security_with, gives_the_access_list_whole_or_refuses) {
  using namespace security_information;
  struct case_ {
    const char *what;
    bool readable;
    bool dacl_protected;
    std::vector<std::uint32_t> refused;  // what the new file's system refuses to take
    bool carried;
    std::vector<std::uint32_t> written;  // what was written, in turn
  };
  const case_ cases[] = {
      {"an access list that inherits from the folder",
       true,
       false,
       {},
       true,
       {dacl | unprotected_dacl, owner, group}},
      {"a protected access list stays protected",
       true,
       true,
       {},
       true,
       {dacl | protected_dacl, owner, group}},
      // The owner and group are the caller's where it may not give the file away.
      {"the owner cannot be given", true, false, {owner}, true, {dacl | unprotected_dacl, owner, group}},
      {"neither owner nor group", true, true, {owner, group}, true, {dacl | protected_dacl, owner, group}},
      // The new file would be open to whom the folder lets in: refused.
      {"the access list cannot be given",
       true,
       false,
       {dacl | unprotected_dacl},
       false,
       {dacl | unprotected_dacl}},
      {"the old security cannot be read", false, false, {}, false, {}},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> written;
    bool same_security = true;
    const bool carried = carry_security_with<scripted_security>(
        [&c](scripted_security &old) {
          old.id = 7;
          old.dacl_protected = c.dacl_protected;
          return c.readable;
        },
        [&](std::uint32_t information, const scripted_security &old) {
          written.push_back(information);
          same_security = same_security && old.id == 7;
          for (const std::uint32_t refused : c.refused) {
            if (refused == information) {
              return false;
            }
          }
          return true;
        });
    EXPECT_EQ(carried, c.carried);
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(same_security) << "a part written of another security than the one read";
  }
}

TEST(waits_for_a_key, only_when_explorer_started_it_in_a_window_of_its_own) {
  const start_facts desktop{1, true, true, true, L"C:\\Windows\\explorer.exe"};
  struct case_ {
    const char *what;
    start_facts facts;
    bool waits;
  };
  const auto with = [&desktop](auto change) {
    start_facts facts = desktop;
    change(facts);
    return facts;
  };
  const case_ cases[] = {
      {"a double-click or a drop", desktop, true},
      {"Explorer in any case", with([](start_facts &f) { f.parent = L"C:\\WINDOWS\\Explorer.EXE"; }), true},
      {"cmd, sharing its console", with([](start_facts &f) { f.console_processes = 2; }), false},
      // start /wait and Start-Process make a new console, but a script started them.
      {"start /wait from cmd", with([](start_facts &f) { f.parent = L"C:\\Windows\\System32\\cmd.exe"; }),
       false},
      {"PowerShell's Start-Process -Wait", with([](start_facts &f) {
         f.parent = L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
       }),
       false},
      {"a scheduled task", with([](start_facts &f) { f.parent = L"C:\\Windows\\System32\\svchost.exe"; }),
       false},
      {"a program with CREATE_NEW_CONSOLE",
       with([](start_facts &f) { f.parent = L"D:\\build\\launcher.exe"; }), false},
      {"a parent that has ended", with([](start_facts &f) { f.parent = L""; }), false},
      {"a program named like Explorer's folder",
       with([](start_facts &f) { f.parent = L"C:\\explorer.exe\\run.exe"; }), false},
      {"a program whose name ends like Explorer's",
       with([](start_facts &f) { f.parent = L"C:\\Tools\\myexplorer.exe"; }), false},
      {"input from NUL", with([](start_facts &f) { f.input_is_console = false; }), false},
      {"output redirected", with([](start_facts &f) { f.output_is_console = false; }), false},
      {"a hidden or minimized window", with([](start_facts &f) { f.window_shows = false; }), false},
      {"no console at all", with([](start_facts &f) { f.console_processes = 0; }), false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(waits_for_a_key(c.facts), c.waits);
  }
}

}  // namespace
}  // namespace cart2polar
