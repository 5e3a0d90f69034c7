// SPDX-License-Identifier: MIT
// The fixture of the tests of how the command puts its result in place on
// Linux: a copy of the tool that any user can run, a plain user to run it,
// runs to their end, stopped at a step with a signal sent there, or with
// faults put in; and what those tests know of results, temporary names and
// access ACLs.
#ifndef CART2POLAR_TESTS_SUPPORT_RESULT_FILE_H
#define CART2POLAR_TESTS_SUPPORT_RESULT_FILE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "faults.h"
#include "trace.h"

namespace cart2polar {

// Whether the tests are asked to show that the tool took the way of a named
// temporary file (the CI runs them once more with /proc hidden).
inline bool fallback_expected() {
  const char *value = std::getenv("CART2POLAR_EXPECT_FALLBACK");
  return value != nullptr && value[0] == '1';
}

// Whether the tool was built with the portable POSIX calls alone, as on
// other systems: no unnamed files, statx attributes, capabilities, ACLs or
// kernel signal masks.
#ifdef CART2POLAR_PORTABLE_POSIX
constexpr bool portable_build = true;
#else
constexpr bool portable_build = false;
#endif

// Whether a run of the tool in this folder can write an unnamed file: the
// file system keeps them, and /proc is there to give them a name.
inline bool unnamed_files_here() {
#if defined(O_TMPFILE) && !defined(CART2POLAR_PORTABLE_POSIX)
  const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return access("/proc/self/fd", X_OK) == 0;
  }
#endif
  return false;
}

// The names of this run's temporary files in the work folder.
inline std::set<std::string> temporary_names(const std::set<std::string> &names) {
  std::set<std::string> found;
  for (const std::string &name : names) {
    if (name.rfind(".cart2polar-", 0) == 0) {
      found.insert(name);
    }
  }
  return found;
}

// Whether name is one of process pid's temporary names as the tool spells
// them: ".cart2polar-<pid>-<16 hexadecimal digits>.tmp".
inline bool is_tempname_of(pid_t pid, const std::string &name) {
  const std::string start = ".cart2polar-" + std::to_string(pid) + "-";
  const std::string end = ".tmp";
  return name.size() == start.size() + 16 + end.size() && name.rfind(start, 0) == 0 &&
         name.compare(name.size() - end.size(), end.size(), end) == 0 &&
         name.find_first_not_of("0123456789abcdef", start.size()) == name.size() - end.size();
}

// The name a call that removes a file was given: unlink's first argument,
// unlinkat's second. Empty for any other call.
inline std::string name_removed(const traced_run &run, const syscall_stop &stop) {
#ifdef SYS_unlink
  if (stop.number == SYS_unlink) {
    return run.read_name(stop.args[0]);
  }
#endif
  return stop.number == SYS_unlinkat ? run.read_name(stop.args[1]) : std::string();
}

inline struct stat status_of(const std::string &name) {
  struct stat status {};
  EXPECT_EQ(lstat(name.c_str(), &status), 0) << name;
  return status;
}

inline mode_t mode_of(const std::string &name) { return status_of(name).st_mode & 07777; }

inline const std::string table = expected_result(source_bytes);
inline const std::string old_result(texture_size, '\x07');

inline const std::string writing_failed = "Writing pic.OUT: Error writing pic.OUT.\n\n";

// An access ACL as the system stores it: version 2, then (tag, permissions,
// ID) entries sorted by tag and ID.
inline std::string acl_bytes(const std::vector<std::array<std::uint32_t, 3>> &entries) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  put(2, 4);
  for (const auto &e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return bytes;
}

constexpr std::uint32_t acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04, acl_mask = 0x10,
                        acl_other = 0x20, acl_no_id = 0xFFFFFFFF;

inline std::string acl_of(const std::string &name) {
  std::string acl(1024, '\0');
  const ssize_t size = lgetxattr(name.c_str(), "system.posix_acl_access", acl.data(), acl.size());
  acl.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return acl;
}

// A named user that may read and write, an owning group that may do nothing:
// the mask, which the group's permission bits show, is the named user's
// read and write, not the group's.
inline const std::vector<std::array<std::uint32_t, 3>> one_named_user = {{acl_user_obj, 6, acl_no_id},
                                                                         {acl_user, 6, other_uid},
                                                                         {acl_group_obj, 0, acl_no_id},
                                                                         {acl_mask, 6, acl_no_id},
                                                                         {acl_other, 0, acl_no_id}};

inline std::vector<std::array<std::uint32_t, 3>> forty_named_users() {
  std::vector<std::array<std::uint32_t, 3>> entries = {{acl_user_obj, 6, acl_no_id}};
  for (std::uint32_t n = 0; n < 40; ++n) {
    entries.push_back({acl_user, 4, other_uid + 1 + n});
  }
  entries.insert(entries.end(),
                 {{acl_group_obj, 4, acl_no_id}, {acl_mask, 6, acl_no_id}, {acl_other, 0, acl_no_id}});
  return entries;
}

// What the owning group of a file of this mode and access ACL (empty for
// none) may do: its own entry narrowed by the mask where there is an ACL,
// else the group bits.
inline unsigned owning_group_permissions(mode_t mode, const std::string &acl) {
  if (acl.size() <= 4) {
    return (mode >> 3) & 7;
  }
  unsigned group = 0;
  unsigned mask = 7;
  for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
    const auto byte = [&acl](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(acl[i]));
    };
    const unsigned tag = byte(at) | byte(at + 1) << 8;
    const unsigned permissions = byte(at + 2) & 7;
    if (tag == acl_group_obj) {
      group = permissions;
    } else if (tag == acl_mask) {
      mask = permissions;
    }
  }
  return group & mask;
}

// Whether stop is at the call that gives a file its access ACL.
inline bool sets_the_access_acl(const traced_run &run, const syscall_stop &stop) {
  return stop.number == SYS_fsetxattr && run.read_name(stop.args[1]) == "system.posix_acl_access";
}

// Another program's file that is put under the result's name during a run:
// what it is, and how it is made.
struct intruder {
  const char *what;
  std::function<void()> make;
};

// What a traced run saw at the step where it was stopped.
struct at_step {
  bool reached = false;
  std::set<std::string> files;      // the work folder's names there
  std::set<std::string> temporary;  // ... of them, temporary files
  bool in_place = false;            // the new table was under the result's name
  bool blocked_known = false;       // whether the signals blocked there could be read
  std::uint64_t blocked = 0;        // ... signal n at bit n - 1 (/proc/PID/status)
  int status = 0;                   // the run's wait status at its end
};

class result_file_cli : public cli {
 protected:
  void SetUp() override {
    cli::SetUp();
    // The build folder may be out of an unprivileged user's reach; a copy
    // in the scratch folder is not. So is the library a shared build's tool
    // loads, found through LD_LIBRARY_PATH ahead of the build's own path.
    tool_ = fs::absolute("../cart2polar");
    fs::copy_file(tool_path(), tool_);
    fs::permissions(tool_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
#ifdef CART2POLAR_TOOL_LIBRARY
    fs::create_directory("../lib");
    fs::copy_file(CART2POLAR_TOOL_LIBRARY, fs::path("../lib") / CART2POLAR_TOOL_LIBRARY_NAME);
    ASSERT_EQ(setenv("LD_LIBRARY_PATH", fs::absolute("../lib").c_str(), 1), 0);
#endif
    if (is_root()) {
      ASSERT_EQ(chown(".", plain_uid(), plain_gid()), 0);
    }
  }

  void TearDown() override {
#ifdef CART2POLAR_TOOL_LIBRARY
    unsetenv("LD_LIBRARY_PATH");
#endif
    cli::TearDown();
  }

  // Starts the tool (the copy beside the work folder) through the one
  // launcher; its output goes to ../stdout.txt unless said otherwise.
  pid_t start(const launch &how) {
    launch here = how;
    here.sanitizer_stands_aside = true;
    return start_tool(here, tool_.string());
  }

  // Runs the tool to its end and checks the console text and exit status.
  void expect_run(const launch &how, const std::string &expected) {
    const int status = finish(start(how));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), expected);
  }

  // The source, and an old result when replacing, as each run finds them.
  void prepare(bool replacing) {
    clear_work();
    write_file("pic.raw", source_bytes);
    if (replacing) {
      write_file("pic.OUT", old_result);
    }
  }

  // Starts the tool as launched, traced, and attaches run to it, held at
  // its start; gives its process ID. Where it cannot be traced here, the
  // run is finished, the ID is -1 and why says why.
  pid_t start_traced(launch how, traced_run &run, std::string &why) {
    how.traced = true;
    const pid_t pid = start(how);
    if (run.attach(pid, why)) {
      return pid;
    }
    finish(pid);
    return -1;
  }

  // Runs the tool as the plain user, traced; sends signal (0 for none) at
  // the first stop that ends step s. why says why tracing is impossible here.
  at_step signal_at(step s, int signal, const std::vector<int> &ignored, std::string &why) {
    launch how{{"pic.raw"}, true};
    how.traced = true;
    how.ignored = ignored;
    const pid_t pid = start(how);
    traced_run run;
    at_step seen;
    if (!run.attach(pid, why)) {
      seen.status = finish(pid);
      return seen;
    }
    seen.reached = run.run_until([s](const syscall_stop &stop) { return is_step(stop, s); });
    if (!seen.reached) {
      seen.status = run.ended();
      return seen;
    }
    seen.files = files();
    seen.temporary = temporary_names(seen.files);
    seen.in_place = read_file("pic.OUT") == table;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) {
        seen.blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
        seen.blocked_known = true;
      }
    }
    if (s == step::made || s == step::first_write) {
      // Until the table is written, a named temporary file is its creator's
      // alone.
      for (const std::string &name : seen.temporary) {
        const struct stat status = status_of(name);
        EXPECT_EQ(status.st_mode & 077, 0u) << name << " at " << step_name(s);
      }
    }
    if (signal != 0) {
      kill(pid, signal);
    }
    run.release();
    seen.status = finish(pid);
    return seen;
  }

  // The steps a run goes through on this system, in the order it takes them.
  std::vector<step> steps_taken(bool replacing, std::string &why) {
    std::vector<step> taken;
    prepare(replacing);
    traced_run run;
    if (start_traced({{"pic.raw"}, true}, run, why) < 0) {
      return taken;
    }
    const step all[] = {step::made, step::first_write, step::linked, step::renaming, step::renamed};
    run.run_until([&taken, &all](const syscall_stop &stop) {
      for (const step s : all) {
        if (is_step(stop, s) && (taken.empty() || taken.back() != s)) {
          taken.push_back(s);
        }
      }
      return false;
    });
    EXPECT_TRUE(WIFEXITED(run.ended()) && WEXITSTATUS(run.ended()) == 0) << "wait status " << run.ended();
    return taken;
  }

  // Runs the tool as launched, traced, with these faults; on_entry sees each
  // call at its entry as well. Gives the wait status; why says why the run
  // cannot be traced here.
  int run_with(launch how, const std::vector<fault> &faults, std::string &why,
               const std::function<void(const call_at &)> &on_entry = {}) {
    how.traced = true;
    pid_ = start(how);
    return trace_with_faults(pid_, faults, why, on_entry);
  }

  // Runs the tool on pic.raw with these faults, and with the intruder made
  // under the result's name just before the call at moment. The run must
  // fail to write and leave the intruder exactly as it was: the same file,
  // of the same type and mode, and check_content holds where it is a
  // regular file. unreached says what it means if the moment never came;
  // why says why the run cannot be traced here.
  void expect_intruder_left_as_it_was(const std::function<bool(const call_at &)> &moment, const intruder &i,
                                      std::vector<fault> faults, const std::string &unreached,
                                      const std::function<void()> &check_content, std::string &why) {
    struct stat made_as {};
    bool made = false;
    faults.insert(faults.begin(), before(moment, [&] {
                    i.make();
                    made = lstat("pic.OUT", &made_as) == 0;
                  }));
    const int status = run_with({{"pic.raw"}, true}, faults, why);
    if (!why.empty()) {
      return;
    }
    ASSERT_TRUE(made) << unreached;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", writing_failed));
    struct stat after {};
    ASSERT_EQ(lstat("pic.OUT", &after), 0);
    EXPECT_EQ(after.st_ino, made_as.st_ino);
    EXPECT_EQ(after.st_mode, made_as.st_mode);
    if (S_ISREG(after.st_mode)) {
      check_content();
    }
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
  }

  // Makes the folder "folder" with the source in it and this default ACL;
  // gives false, why saying why, where the file system keeps none.
  static bool make_folder_with_default_acl(const std::string &acl, std::string &why) {
    fs::create_directory("folder");
    write_file("folder/pic.raw", source_bytes);
    if (setxattr("folder", "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
      why = std::string("no default ACLs on this file system: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Checks that the work folder holds the source and, where result is not
  // null, the result with those bytes under its name; nothing else.
  static void expect_source_and_result(const std::string *result) {
    std::set<std::string> expected{"pic.raw"};
    if (result != nullptr) {
      expected.insert("pic.OUT");
    }
    EXPECT_EQ(files(), expected);
    if (result != nullptr) {
      EXPECT_TRUE(read_file("pic.OUT") == *result) << read_file("pic.OUT").size() << " bytes";
    }
  }

  // The temporary files in the work folder and the folders below it.
  static std::set<std::string> temporary_files() {
    std::set<std::string> found;
    for (const std::string &name : files()) {
      if (name.rfind(".cart2polar-", 0) == 0 || name.find("/.cart2polar-") != std::string::npos) {
        found.insert(name);
      }
    }
    return found;
  }

  fs::path tool_;
  pid_t pid_ = -1;  // the last traced run's
};

// The cases of signals and of faults use the same fixture under their own
// names.
using signal_cli = result_file_cli;
using fault_cli = result_file_cli;

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_SUPPORT_RESULT_FILE_H
