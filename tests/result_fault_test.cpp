// SPDX-License-Identifier: MIT
// Tests of the command on a system that misbehaves, from outside: chosen
// system calls of a traced run fail, or report what did not happen, another
// run or program races it, memory runs out; what is left is a whole result
// or none, and the message tells the truth.
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/result_file.h"

namespace cart2polar {
namespace {

TEST_F(result_file_cli, a_failing_run_never_removes_what_another_run_put_there) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  write_file("pic.raw", source_bytes);
  // Run A is held at its first write, once it has looked at the name and made
  // its temporary file; it fails there when let go, past a 4 KiB file-size
  // limit. Run B succeeds in between.
  launch failing{{"pic.raw"}};
  failing.file_limit = 4096;
  failing.traced = true;
  const int failing_out = ::open("../failing.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  failing.stdout_fd = failing_out;
  const pid_t a = start(failing);
  traced_run run_a;
  std::string why;
  if (!run_a.attach(a, why)) {
    finish(a);
    ::close(failing_out);
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(
      run_a.run_until([](const syscall_stop &stop) { return stop.entry && stop.number == SYS_write; }));

  expect_run({{"pic.raw"}}, converted("pic.raw", "pic.OUT"));
  ASSERT_TRUE(read_file("pic.OUT") == table);
  run_a.release();
  const int status = finish(a);
  ::close(failing_out);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(read_file("../failing.txt"), refused("pic.raw", "Writing pic.OUT: Error writing pic.OUT.\n\n"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

// Whether stop is at an openat that asks for an unnamed file.
bool asks_for_an_unnamed_file(const syscall_stop &stop) {
  return stop.number == SYS_openat && (stop.args[2] & O_TMPFILE) == O_TMPFILE;
}

TEST_F(result_file_cli, where_unnamed_files_are_refused_a_named_temporary_file_is_written) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  if (!traced_run::can_set_result) {
    GTEST_SKIP() << "this test does not know how to make a system call fail on this processor";
  }
  if (!unnamed_files_here()) {
    GTEST_SKIP() << "not shown here: the tool asks for no unnamed file here (no /proc, or a file system "
                    "without them), and writes a named temporary file in every test";
  }
  // vfat and FUSE refuse an unnamed file with EOPNOTSUPP; a kernel or a file
  // system that does not know O_TMPFILE gives EISDIR or EINVAL. None of them
  // is a reason to give up: the tool writes a named temporary file instead,
  // which nobody else may read before it is written.
  struct case_ {
    int error;
    bool replacing;
  };
  const case_ cases[] = {{EOPNOTSUPP, false}, {EOPNOTSUPP, true}, {EISDIR, false},
                         {EISDIR, true},      {EINVAL, false},    {EINVAL, true}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::string(strerrorname_np(c.error)) + (c.replacing ? ", replacing" : ", new result"));
    prepare(c.replacing);
    if (c.replacing) {
      ASSERT_EQ(chmod("pic.OUT", 0640), 0);
    }
    launch how{{"pic.raw"}, true};
    how.umask = 022;
    traced_run run;
    std::string why;
    const pid_t pid = start_traced(how, run, why);
    if (pid < 0) {
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(run.fail_call(asks_for_an_unnamed_file, c.error))
        << "the run asked for no unnamed file; wait status " << run.ended();
    std::vector<std::string> made;  // the files the run made afterwards, and their modes then
    std::vector<mode_t> modes;
    EXPECT_FALSE(run.run_until([&](const syscall_stop &stop) {
      if (!stop.entry && makes_a_file(stop) && stop.value >= 0) {
        made.push_back(run.read_name(stop.args[1]));
        modes.push_back(mode_of(made.back()));
      }
      return false;
    }));
    const int status = run.ended();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_EQ(made.size(), 1u);
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].rfind(".cart2polar-" + std::to_string(pid) + "-", 0), 0u) << made[i];
      EXPECT_EQ(modes[i] & 077, 0u) << made[i] << " readable by others before it is written";
    }
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(mode_of("pic.OUT"), c.replacing ? 0640u : 0644u);
  }
}

TEST_F(signal_cli, a_close_that_fails_never_removes_the_result_by_name) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  if (!traced_run::can_set_result) {
    GTEST_SKIP() << "this test does not know how to change a system call's result on this processor";
  }
  // A file system that writes back on close (NFS, FUSE) can report a failed
  // write there first. The first close after the table is written is made to
  // fail. The run may then remove its own temporary name, never the
  // result's: by then that name may hold another run's result, put there
  // while this run was stopped at its close.
  struct case_ {
    const char *what;
    bool replacing;
    bool another_run;  // another run's result is put under the name at the close
  };
  const case_ cases[] = {
      {"new result", false, false},
      {"replace", true, false},
      {"new result, another run's result meanwhile", false, true},
      {"replace, another run's result meanwhile", true, true},
  };
  const std::string others = "another run's result";
  const bool unnamed = unnamed_files_here();
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c.replacing);
    traced_run run;
    std::string why;
    const pid_t pid = start_traced({{"pic.raw"}, true}, run, why);
    if (pid < 0) {
      GTEST_SKIP() << why;
    }
    std::vector<std::string> removed;  // every name the run asked to remove
    bool written = false;
    bool closing = false;  // the close made to fail has been reached
    const auto follow = [&](const syscall_stop &stop) {
      if (stop.entry) {
        const std::string name = name_removed(run, stop);
        if (!name.empty()) {
          removed.push_back(name);
        }
        return false;
      }
      written = written || is_step(stop, step::first_write);
      const bool first = written && !closing && stop.number == SYS_close;
      closing = closing || first;
      return first;
    };
    ASSERT_TRUE(run.run_until(follow)) << "no close after the table was written; wait status " << run.ended();
    ASSERT_TRUE(run.set_result(-EIO));
    // A new result is not under its name before its write is known to be
    // whole.
    EXPECT_EQ(fs::exists("pic.OUT"), c.replacing);
    if (c.another_run) {
      // As that run would put it: renamed over whatever is there.
      write_file("../another.OUT", others);
      ASSERT_EQ(rename("../another.OUT", "pic.OUT"), 0);
    }
    EXPECT_FALSE(run.run_until(follow));
    const int status = run.ended();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", "Writing pic.OUT: Error writing pic.OUT.\n\n"));
    // This run's temporary name, where it had one, is all it removes.
    const bool had_tempname = c.replacing || !unnamed;
    EXPECT_EQ(removed.size(), had_tempname ? 1u : 0u);
    for (const std::string &name : removed) {
      EXPECT_TRUE(is_tempname_of(pid, name)) << name;
    }
    expect_source_and_result(c.another_run ? &others : c.replacing ? &old_result : nullptr);
  }
}

TEST_F(fault_cli, a_file_put_under_the_name_after_the_checks_is_left_as_it_is) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // The name is free when the run looks at it; another program or user puts
  // a file there just before the table is given the name. That file is left
  // exactly as it is, and the run fails to write.
  const intruder intruders[] = {
      {"a write-protected file",
       [] {
         write_file("pic.OUT", "protected");
         chmod("pic.OUT", 0400);
       }},
      {"a FIFO", [] { mkfifo("pic.OUT", 0666); }},
      {"another run's result", [] { write_file("pic.OUT", "another run's result"); }},
  };
  struct way {
    const char *what;
    std::vector<fault> faults;  // beside the one that makes the intruder
    bool link;                  // the name is given by a link, else by a rename
  };
  const bool unnamed = unnamed_files_here();
  const way ways[] = {
      {"the way this system takes", {}, unnamed || portable_build},
      {"named temporary file", {no_unnamed_files()}, portable_build},
      {"named temporary file, no renameat2", {no_unnamed_files(), no_renameat2()}, true},
      {"named temporary file, no renameat2, no second names",
       {no_unnamed_files(), no_renameat2(), skipped(naming(true, "pic.OUT"), -EPERM)},
       true},
  };
  for (const way &w : ways) {
    for (const intruder &i : intruders) {
      SCOPED_TRACE(std::string(w.what) + ", " + i.what);
      prepare(false);
      std::string why;
      ASSERT_NO_FATAL_FAILURE(expect_intruder_left_as_it_was(
          naming(w.link, "pic.OUT"), i, w.faults, "the run never gave the table its name",
          [] { EXPECT_FALSE(read_file("pic.OUT") == table); }, why));
      if (!why.empty()) {
        GTEST_SKIP() << why;
      }
    }
  }
}

TEST_F(fault_cli, a_link_or_rename_that_took_effect_but_reported_failure_tells_the_truth) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // A network file system whose reply was lost, or one that retried a call
  // that had taken effect, reports failure for what was done; where it was
  // not done, the failure stands. Either way the message tells the truth and
  // no temporary name is left.
  const bool unnamed = unnamed_files_here();
  struct case_ {
    const char *what;
    bool replacing;
    std::vector<fault> faults;
    bool in_place;  // the table ends under the result's name
  };
  const std::vector<case_> cases = {
      {"new result: done, reported EIO",
       false,
       {giving(naming(unnamed || portable_build, "pic.OUT"), -EIO)},
       true},
      {"new result: done, reported EEXIST",
       false,
       {giving(naming(unnamed || portable_build, "pic.OUT"), -EEXIST)},
       true},
      {"new result: not done", false, {skipped(naming(unnamed || portable_build, "pic.OUT"), -EIO)}, false},
      {"replace: temporary name done, reported EIO", true, {giving(naming(true, ""), -EIO)}, true},
      {"replace: temporary name not done", true, {skipped(naming(true, ""), -EIO)}, false},
      {"replace: rename done, reported EIO", true, {giving(naming(false, "pic.OUT"), -EIO)}, true},
      {"replace: rename not done", true, {skipped(naming(false, "pic.OUT"), -EIO)}, false},
      {"named new result: rename done, reported EIO",
       false,
       {no_unnamed_files(), giving(naming(portable_build, "pic.OUT"), -EIO)},
       true},
      {"named new result: rename not done",
       false,
       {no_unnamed_files(), skipped(naming(portable_build, "pic.OUT"), -EIO)},
       false},
      {"named new result without renameat2: link done, reported EIO",
       false,
       {no_unnamed_files(), no_renameat2(), giving(naming(true, "pic.OUT"), -EIO)},
       true},
      {"named new result without renameat2 or second names",
       false,
       {no_unnamed_files(), no_renameat2(), skipped(naming(true, "pic.OUT"), -EPERM)},
       true},
      {"named new result without renameat2: link not done",
       false,
       {no_unnamed_files(), no_renameat2(), skipped(naming(true, "pic.OUT"), -EIO)},
       false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    // Only an unnamed file is linked to a temporary name.
    if (!unnamed && std::string(c.what).rfind("replace: temporary name", 0) == 0) {
      std::printf("not shown here, no unnamed files: %s\n", c.what);
      continue;
    }
    prepare(c.replacing);
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, c.faults, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"),
              c.in_place ? converted("pic.raw", "pic.OUT") : refused("pic.raw", writing_failed));
    expect_source_and_result(c.in_place ? &table : c.replacing ? &old_result : nullptr);
  }
}

TEST_F(fault_cli, a_rename_onto_a_name_that_became_a_folder_leaves_no_temporary_file) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // The old result is replaced by a folder that holds a file just before the
  // rename, which then fails.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "the system's own way");
    prepare(true);
    std::vector<fault> faults = {before(naming(false, "pic.OUT"), [] {
      fs::remove("pic.OUT");
      fs::create_directory("pic.OUT");
      write_file("pic.OUT/inside", "kept");
    })};
    if (named) {
      faults.push_back(no_unnamed_files());
    }
    std::string why;
    launch how{{"pic.raw"}, true};
    const int status = run_with(how, faults, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", writing_failed));
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT", "pic.OUT/inside"}));
    EXPECT_EQ(read_file("pic.OUT/inside"), "kept");
  }
}

TEST_F(fault_cli, a_replace_whose_narrowing_fails_is_never_wider) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // The old result is 0640 (with a named user's ACL where the file system
  // has them); a new file would be 0644. A step that keeps the old
  // attributes fails: the result is never readable by more than before.
  const std::string old_acl = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                         {acl_user, 4, other_uid},
                                         {acl_group_obj, 4, acl_no_id},
                                         {acl_mask, 4, acl_no_id},
                                         {acl_other, 0, acl_no_id}});
  // 0660 whose group bits show the named user's mask: the owning group
  // itself may do nothing.
  const std::string group_reads_nothing = acl_bytes(one_named_user);
  const auto calls = [](long number) {
    return [number](const call_at &call) { return call.written && call.stop.number == number; };
  };
  // Every read of the old result's access ACL fails, as on a failing disk.
  fault unreadable_acl = skipped(
      [](const call_at &call) {
        const long n = call.stop.number;
        return !call.written && (n == SYS_getxattr || n == SYS_lgetxattr || n == SYS_fgetxattr) &&
               call.name(1) == "system.posix_acl_access";
      },
      -EIO);
  unreadable_acl.every = true;
  struct case_ {
    const char *what;
    mode_t old_mode;
    std::string acl;  // the old result's access ACL; empty for none
    std::vector<fault> faults;
    bool refused;  // the run must refuse to write; else it may write, never wider
  };
  const std::vector<case_> cases = {
      {"the mode cannot be set", 0640, "", {skipped(calls(SYS_fchmod), -EPERM)}, false},
      // Nothing is known of the file: neither its group nor its mode can be
      // told right (in a set-group-ID folder it has the folder's group).
      {"the file cannot be looked at", 0640, "", {skipped(is_fstat_of_written_file, -EIO)}, true},
      {"the ACL cannot be set, nor the mode",
       0640,
       old_acl,
       {skipped(calls(SYS_fsetxattr), -EIO), skipped(calls(SYS_fchmod), -EPERM)},
       false},
      {"the mode cannot be set, the ACL is", 0640, old_acl, {skipped(calls(SYS_fchmod), -EPERM)}, false},
      {"named: the mode cannot be set",
       0640,
       "",
       {no_unnamed_files(), skipped(calls(SYS_fchmod), -EPERM)},
       false},
      // An ACL that cannot be read is not "no ACL": without it the group
      // bits would give the owning group what only the named user had.
      {"the old ACL cannot be read", 0660, group_reads_nothing, {unreadable_acl}, false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    if (portable_build && c.faults.front().every) {
      std::printf("not shown in the portable build, which reads no ACLs: %s\n", c.what);
      continue;
    }
    prepare(true);
    ASSERT_EQ(chmod("pic.OUT", c.old_mode), 0);
    if (!c.acl.empty() &&
        setxattr("pic.OUT", "system.posix_acl_access", c.acl.data(), c.acl.size(), 0) != 0) {
      std::printf("not shown here, no access ACLs on this file system: %s\n", c.what);
      continue;
    }
    const unsigned old_group = owning_group_permissions(c.old_mode, c.acl);
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, c.faults, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
    const struct stat now = status_of("pic.OUT");
    if (c.refused || read_file("../stdout.txt") == refused("pic.raw", writing_failed)) {
      EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", writing_failed));
      EXPECT_TRUE(read_file("pic.OUT") == old_result);
      EXPECT_EQ(now.st_mode & 07777, c.old_mode);
      continue;
    }
    // Written after all: no class may read what it could not before, the
    // owning group included, whose permissions an ACL keeps apart from the
    // group bits.
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(now.st_mode & 07777 & ~c.old_mode, 0u) << std::oct << (now.st_mode & 07777);
    EXPECT_EQ(owning_group_permissions(now.st_mode, acl_of("pic.OUT")) & ~old_group, 0u)
        << std::oct << (now.st_mode & 07777) << ", ACL of " << acl_of("pic.OUT").size() << " bytes";
  }
}

// The runs that give the table a temporary name before it is in place: a
// replace the way this system takes, and a new result or a replace in a
// named temporary file.
struct temporary_name_case {
  const char *what;
  bool replacing;
  bool named;  // unnamed files refused
};
constexpr temporary_name_case temporary_name_cases[] = {
    {"replace", true, false}, {"named new result", false, true}, {"named replace", true, true}};

TEST_F(fault_cli, a_signal_mask_that_cannot_be_set_writes_no_named_file) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // A filter of system calls refuses to set the mask: a named temporary file
  // would be left by a signal, so none is made.
  const bool unnamed = unnamed_files_here();
  const auto blocking = [](const call_at &call) {
    return call.stop.number == SYS_rt_sigprocmask && call.stop.args[0] == SIG_BLOCK;
  };
  for (const temporary_name_case &c : temporary_name_cases) {
    SCOPED_TRACE(c.what);
    prepare(c.replacing);
    std::vector<fault> faults = {skipped(blocking, -EPERM)};
    if (c.named) {
      faults.push_back(no_unnamed_files());
    }
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, faults, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // The unnamed file's way asks only once the table is written.
    const bool after_writing = unnamed && !c.named;
    EXPECT_EQ(read_file("../stdout.txt"),
              refused("pic.raw", after_writing ? writing_failed : "Error creating pic.OUT.\n\n"));
    expect_source_and_result(c.replacing ? &old_result : nullptr);
  }
}

TEST_F(fault_cli, statx_refused_as_old_filters_do_is_taken_as_on_older_kernels) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // Older container filters answer statx with EPERM, not ENOSYS.
  fault refused_statx = skipped([](const call_at &call) { return call.stop.number == SYS_statx; }, -EPERM);
  refused_statx.every = true;
  struct case_ {
    const char *what;
    std::function<void()> make;  // what stands under the result's name
    bool written;
  };
  const case_ cases[] = {
      {"new result", [] {}, true},
      {"replace", [] { write_file("pic.OUT", old_result); }, true},
      {"a FIFO under the name is still refused", [] { mkfifo("pic.OUT", 0666); }, false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    prepare(false);
    c.make();
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, {refused_statx}, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), c.written ? converted("pic.raw", "pic.OUT")
                                                    : refused("pic.raw", "Error creating pic.OUT.\n\n"));
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
    if (c.written) {
      EXPECT_TRUE(read_file("pic.OUT") == table);
    }
  }
}

// The temporary name a call of the run tries to make, "" for any other
// call: openat's name (its second argument), linkat's new one (its fourth).
std::string tempname_tried(pid_t pid, const call_at &call) {
  const bool tries = (makes_a_file(call.stop) && (call.stop.args[2] & O_CREAT) != 0) || is_link(call.stop);
  const std::string name = !tries ? std::string() : is_link(call.stop) ? new_name(call) : call.name(1);
  return is_tempname_of(pid, name) ? name : std::string();
}

TEST_F(fault_cli, temporary_names_taken_in_advance_cost_nothing) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // Another user of a shared folder takes each of the first names this run
  // tries, just before the run tries it: the run draws new names until one
  // is free, and leaves the other user's files as they are.
  constexpr std::size_t taken = 10;
  for (const temporary_name_case &c : temporary_name_cases) {
    SCOPED_TRACE(c.what);
    prepare(c.replacing);
    std::set<std::string> decoys;
    std::vector<std::string> tried;  // the temporary names the run tried, in turn
    std::vector<fault> faults;
    if (c.named) {
      faults.push_back(no_unnamed_files());
    }
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, faults, why, [&](const call_at &call) {
      const std::string name = tempname_tried(pid_, call);
      if (name.empty()) {
        return;
      }
      tried.push_back(name);
      if (tried.size() <= taken) {
        write_file(name, "another user's");
        decoys.insert(name);
      }
    });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(tried.size(), taken + 1);
    EXPECT_EQ(decoys.size(), taken);
    std::set<std::string> expected = decoys;
    expected.insert({"pic.raw", "pic.OUT"});
    EXPECT_EQ(files(), expected);
    for (const std::string &name : decoys) {
      EXPECT_EQ(read_file(name), "another user's") << name;
    }
  }
}

TEST_F(fault_cli, a_run_removes_no_file_it_did_not_make) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // Another run takes the first temporary name this run tries, just before
  // it does; the second name is taken by another run as well, and the try
  // fails for another reason (EACCES). The run gives up, and removes no
  // file it did not make.
  for (const temporary_name_case &c : temporary_name_cases) {
    SCOPED_TRACE(c.what);
    prepare(c.replacing);
    std::set<std::string> others;      // the other runs' files
    std::vector<std::string> removed;  // every name the run asked to remove
    std::size_t tries = 0;
    std::vector<fault> faults = {skipped(
        [&](const call_at &call) { return tries == 2 && !tempname_tried(pid_, call).empty(); }, -EACCES)};
    if (c.named) {
      faults.push_back(no_unnamed_files());
    }
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, faults, why, [&](const call_at &call) {
      const std::string name = name_removed(call.run, call.stop);
      if (!name.empty()) {
        removed.push_back(name);
      }
      const std::string tried = tempname_tried(pid_, call);
      if (!tried.empty() && ++tries <= 2) {
        write_file(tried, "another run's");
        others.insert(tried);
        if (is_root()) {
          EXPECT_EQ(chown(tried.c_str(), plain_uid(), plain_gid()), 0);
        }
      }
    });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // Both ways try their names only once writing has begun: the unnamed
    // file's once the table is written, a named file's once "Writing" is
    // printed.
    EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", writing_failed));
    EXPECT_EQ(tries, 2u);
    for (const std::string &name : removed) {
      EXPECT_EQ(others.count(name), 0u) << "removed another run's " << name;
    }
    std::set<std::string> expected = others;
    expected.insert("pic.raw");
    if (c.replacing) {
      expected.insert("pic.OUT");
      EXPECT_TRUE(read_file("pic.OUT") == old_result);
    }
    EXPECT_EQ(files(), expected);
    for (const std::string &name : others) {
      EXPECT_EQ(read_file(name), "another run's") << name;
    }
  }
}

TEST_F(fault_cli, temporary_names_stay_unforeseeable_without_a_random_source) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // Both random sources refused, as by a kernel without getrandom in a
  // container without /dev/urandom: the names still differ from run to run,
  // else another user could make them first and so block every run.
  fault no_getrandom =
      skipped([](const call_at &call) { return call.stop.number == SYS_getrandom; }, -ENOSYS);
  no_getrandom.every = true;
  fault no_urandom = skipped(
      [](const call_at &call) { return call.stop.number == SYS_openat && call.name(1) == "/dev/urandom"; },
      -ENOENT);
  no_urandom.every = true;
  std::vector<std::string> drawn;  // the random part of each run's temporary name
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    prepare(false);
    std::string used;
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, {no_unnamed_files(), no_getrandom, no_urandom}, why,
                                [&](const call_at &call) {
                                  const std::string name = tempname_tried(pid_, call);
                                  if (used.empty() && !name.empty()) {
                                    used = name;
                                  }
                                });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
    ASSERT_TRUE(is_tempname_of(pid_, used)) << used;
    drawn.push_back(used.substr(used.size() - 4 - 16, 16));
  }
  EXPECT_NE(drawn[0], drawn[1]);
}

TEST_F(fault_cli, a_copy_of_the_descriptor_that_cannot_be_made_is_written_back_instead) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // Before an unnamed new result gets its name, closing a copy of its
  // descriptor asks for a late report of a failed write. Where no
  // descriptor is left for the copy, to this run (EMFILE) or to the whole
  // system (ENFILE), the file is written back instead (fsync), and what that
  // answers counts as well.
  if (!unnamed_files_here()) {
    GTEST_SKIP() << "not shown here: only an unnamed new result is written back this way, and the tool "
                    "asks for no unnamed file here";
  }
  const auto copying = [](const call_at &call) { return call.written && call.stop.number == SYS_dup; };
  const auto writing_back = [](const call_at &call) { return call.written && call.stop.number == SYS_fsync; };
  struct case_ {
    const char *what;
    rlim_t descriptors;  // the run's limit
    std::vector<fault> faults;
    bool written;
  };
  const std::vector<case_> cases = {
      {"no descriptor left to this run", RLIM_INFINITY, {skipped(copying, -EMFILE)}, true},
      {"no descriptor left to the system", RLIM_INFINITY, {skipped(copying, -ENFILE)}, true},
      {"no descriptor left to this run, the write-back fails",
       RLIM_INFINITY,
       {skipped(copying, -EMFILE), skipped(writing_back, -EIO)},
       false},
      {"no descriptor left to the system, the write-back fails",
       RLIM_INFINITY,
       {skipped(copying, -ENFILE), skipped(writing_back, -EIO)},
       false},
      // Five descriptors: the console's three, the folder and the file.
      {"a descriptor limit with none to spare, the write-back fails",
       5,
       {skipped(writing_back, -EIO)},
       false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
#ifdef CART2POLAR_SANITIZED
    if (c.descriptors != RLIM_INFINITY) {
      std::printf("not shown here, the sanitizers' runtime needs more descriptors: %s\n", c.what);
      continue;
    }
#endif
    prepare(false);
    launch how{{"pic.raw"}, true};
    how.descriptor_limit = c.descriptors;
    bool wrote_back = false;
    std::string why;
    const int status = run_with(how, c.faults, why,
                                [&](const call_at &call) { wrote_back = wrote_back || writing_back(call); });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(wrote_back);
    EXPECT_EQ(read_file("../stdout.txt"),
              c.written ? converted("pic.raw", "pic.OUT") : refused("pic.raw", writing_failed));
    expect_source_and_result(c.written ? &table : nullptr);
  }
}

TEST_F(fault_cli, a_named_new_result_without_renameat2_leaves_only_the_result) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // A kernel before 3.15 answers renameat2 with ENOSYS, a file system that
  // cannot take its flag with EINVAL: either way the table is given its name
  // by a second name, and its temporary name is removed.
  for (const int error : {ENOSYS, EINVAL}) {
    SCOPED_TRACE(strerrorname_np(error));
    prepare(false);
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, {no_unnamed_files(), no_renameat2(error)}, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
  }
}

// Where a run's heap can be held at its size at a chosen system call: the
// faults harness, /proc to read what the run uses, and no sanitizer runtime,
// which allocates on its own.
#ifdef CART2POLAR_SANITIZED
#define SKIP_WHERE_MEMORY_CANNOT_BE_LIMITED() GTEST_SKIP() << "the sanitizers' runtime allocates on its own"
#else
#define SKIP_WHERE_MEMORY_CANNOT_BE_LIMITED()                          \
  do {                                                                 \
    SKIP_WHERE_FAULTS_CANNOT_BE_MADE();                                \
    if (access("/proc/self/status", R_OK) != 0) {                      \
      GTEST_SKIP() << "no /proc here to see what memory the run uses"; \
    }                                                                  \
  } while (false)
#endif

// Makes levels nested folders of 250-byte names in the working folder, so
// that a name inside them is longer than what a tight heap has to spare;
// gives their path, '/' ended.
std::string make_deep_folder(int levels) {
  std::string folder;
  for (int i = 0; i < levels; ++i) {
    folder += std::string(250, static_cast<char>('a' + i)) + "/";
  }
  fs::create_directories(folder);
  return folder;
}

TEST_F(fault_cli, no_memory_once_the_temporary_file_exists_costs_nothing) {
  SKIP_WHERE_MEMORY_CANNOT_BE_LIMITED();
  // From the moment the temporary file exists, the heap cannot grow.
  // Nothing the run does from there needs memory, its failure message
  // included. A long name makes any message it would build then larger than
  // what the heap has to spare.
  const std::string folder = make_deep_folder(14);
  const std::string argument = folder + "pic.raw";
  const std::string outname = folder + "pic.OUT";
  const bool unnamed = unnamed_files_here();
  struct case_ {
    const char *what;
    bool replacing;
    bool named;
    bool naming_fails;  // the link or rename that gives the table its name fails
  };
  const case_ cases[] = {{"new result", false, false, false},
                         {"replace", true, false, false},
                         {"named new result", false, true, false},
                         {"named replace", true, true, false},
                         {"new result, its name refused", false, false, true},
                         {"replace, its name refused", true, false, true},
                         {"named new result, its name refused", false, true, true}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(outname);
    write_file(argument, source_bytes);
    if (c.replacing) {
      write_file(outname, old_result);
    }
    bool exhausted = false;
    std::vector<fault> faults;
    if (c.named) {
      faults.push_back(no_unnamed_files());
    }
    if (c.naming_fails) {
      // (The portable calls give a new result its name by a link too.)
      const bool link = !c.replacing && ((unnamed && !c.named) || portable_build);
      faults.push_back(skipped(naming(link, "pic.OUT"), -EIO));
    }
    std::string why;
    const heap_without_spare_room tight;
    bool making = false;  // the call that makes the temporary file is under way
    const int status = run_with({{argument}}, faults, why, [&](const call_at &call) {
      if (making && !exhausted) {
        exhausted = true;
        EXPECT_TRUE(limit_memory_to_now(pid_));
      }
      making = making || (makes_a_file(call.stop) && call.name(1) != argument);
    });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const std::string out = read_file("../stdout.txt");
    if (c.naming_fails) {
      EXPECT_TRUE(out == refused(argument, "Writing " + outname + ": Error writing " + outname + ".\n\n"))
          << out.substr(out.size() - std::min<std::size_t>(out.size(), 60));
      EXPECT_EQ(fs::exists(outname), c.replacing);
      if (c.replacing) {
        EXPECT_TRUE(read_file(outname) == old_result);
      }
    } else {
      EXPECT_TRUE(out == converted(argument, outname)) << out.size();
      EXPECT_TRUE(read_file(outname) == table);
    }
    for (const std::string &name : files()) {
      EXPECT_EQ(name.find(".cart2polar-"), std::string::npos) << name.size();
    }
  }
}

TEST_F(fault_cli, no_memory_for_a_name_ends_with_the_programs_own_message) {
  SKIP_WHERE_MEMORY_CANNOT_BE_LIMITED();
  // From the source's close on, after the textures are had, the heap cannot
  // grow; the result's long name needs more than it has to spare.
  const std::string folder = make_deep_folder(15);
  const std::string argument = folder + "pic.raw";
  write_file(argument, source_bytes);
  bool exhausted = false;
  bool read = false;
  std::string why;
  const heap_without_spare_room tight;
  const int status = run_with({{argument}}, {}, why, [&](const call_at &call) {
    read = read || (call.stop.number == SYS_read && call.stop.args[2] == texture_size);
    if (read && !exhausted && call.stop.number == SYS_close) {
      exhausted = true;
      EXPECT_TRUE(limit_memory_to_now(pid_));
    }
  });
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  EXPECT_TRUE(exhausted);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string out = read_file("../stdout.txt");
  EXPECT_TRUE(out == refused(argument, "Error allocating texture space.\n\n")) << out.substr(out.size() - 40);
  EXPECT_EQ(files().size(), 15u + 1u);  // the folders and the source
}

TEST_F(fault_cli, the_failure_message_comes_after_the_temporary_file_is_gone) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // A console stopped (Ctrl+S) holds the message up: by then no temporary
  // file may be left, nor signals held, else a SIGTERM would wait with it.
  // Read without waiting: what the run printed is there once it has ended.
  const int console = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (console < 0 || grantpt(console) != 0 || unlockpt(console) != 0) {
    GTEST_SKIP() << "no terminal can be made here: " << std::strerror(errno);
  }
  const int terminal = ::open(ptsname(console), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  if (is_root()) {
    ASSERT_EQ(fchown(terminal, plain_uid(), plain_gid()), 0);
  }
  struct case_ {
    const char *what;
    bool replacing;
    std::vector<fault> faults;
  };
  const std::vector<case_> cases = {
      {"replace", true, {skipped(naming(false, "pic.OUT"), -EIO)}},
      {"named new result", false, {no_unnamed_files(), skipped(naming(portable_build, "pic.OUT"), -EIO)}},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c.replacing);
    launch how{{"pic.raw"}, true};
    how.stdout_fd = terminal;
    bool printed = false;
    std::set<std::string> left;
    std::string blocked;
    std::string why;
    const int status = run_with(how, c.faults, why, [&](const call_at &call) {
      if (!printed && call.stop.number == SYS_write && call.stop.args[0] == STDOUT_FILENO &&
          call.name(1).find("Error writing") != std::string::npos) {
        printed = true;
        left = temporary_names(files());
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("SigBlk:", 0) == 0) {
            blocked = line;
          }
        }
      }
    });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    ASSERT_TRUE(printed);
    EXPECT_EQ(left, std::set<std::string>{});
    if (!blocked.empty()) {
      EXPECT_EQ(blocked.find_first_not_of("0", blocked.find_first_of("0123456789abcdef")), std::string::npos)
          << blocked;
    }
    const std::set<std::string> expected =
        c.replacing ? std::set<std::string>{"pic.raw", "pic.OUT"} : std::set<std::string>{"pic.raw"};
    EXPECT_EQ(files(), expected);
    // What the console got, its line ends as a terminal writes them.
    char bytes[4096];
    std::string shown;
    for (ssize_t got; (got = ::read(console, bytes, sizeof bytes)) > 0;) {
      shown.append(bytes, static_cast<std::size_t>(got));
      if (shown.find("Error writing pic.OUT.\r\n\r\n") != std::string::npos) {
        break;
      }
    }
    EXPECT_NE(shown.find("Writing pic.OUT: Error writing pic.OUT.\r\n\r\n"), std::string::npos) << shown;
  }
  ::close(terminal);
  ::close(console);
}

TEST_F(fault_cli, the_temporary_file_is_made_in_the_results_own_folder) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // Where the folder part of the result's name ends: the last '/', and only
  // that. The run is stopped where the temporary file has its name (it
  // replaces an old result): it must lie in the result's folder.
  fs::create_directories("dir/sub");
  fs::create_directories("a");
  fs::create_directories("tmp.d");
  struct case_ {
    std::string argument;
    std::string outname;
    std::string folder;  // where the temporary file lies, "" for the work folder
  };
  const std::vector<case_> cases = {
      {"pic.raw", "pic.OUT", ""},
      {"dir/sub/pic.raw", "dir/sub/pic.OUT", "dir/sub/"},
      {"a//b.raw", "a//b.OUT", "a/"},
      {"dir\\pic.raw", "dir\\pic.OUT", ""},  // a backslash is an ordinary character here
      {fs::absolute("dir").string() + "/sub/pic.raw", fs::absolute("dir").string() + "/sub/pic.OUT",
       "dir/sub/"},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.argument);
    write_file(c.argument, source_bytes);
    write_file(c.outname, old_result);
    std::set<std::string> temporary;
    std::string why;
    const int status =
        run_with({{c.argument}, true},
                 {before(naming(false, "pic.OUT"), [&] { temporary = temporary_files(); }),
                  before(naming(false, "b.OUT"), [&] { temporary = temporary_files(); }),
                  before(naming(false, "dir\\pic.OUT"), [&] { temporary = temporary_files(); })},
                 why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted(c.argument, c.outname));
    EXPECT_TRUE(read_file(c.outname) == table);
    ASSERT_EQ(temporary.size(), 1u);
    const std::string name = *temporary.begin();
    EXPECT_EQ(name.substr(0, name.rfind('/') + 1), c.folder) << name;
    fs::remove(c.argument);
    fs::remove(c.outname);
  }
}

// The file a traced run has open that has no name (an unnamed file), found
// through its descriptors in /proc. Gives false where there is none.
bool unnamed_file_of(pid_t pid, struct stat &found) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(fds, error)) {
    struct stat status {};
    if (stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0) {
      found = status;
      return true;
    }
  }
  return false;
}

// The look at the name is forged where it is newfstatat, whose answer is the
// test's own struct stat; 32-bit systems call fstatat64 with another layout.
#ifdef SYS_newfstatat
TEST_F(fault_cli, a_file_with_the_temporary_files_inode_number_on_another_device_is_another_file) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // The link or rename that gives a new table its name fails, and did not
  // take effect. Under the name the run then finds a file with the inode
  // number of its temporary file, on another device (each file system
  // numbers its own files): another file, so the run reports that it did
  // not write.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "the way this system takes");
    prepare(false);
    traced_run run;
    std::string why;
    const pid_t pid = start_traced({{"pic.raw"}, true}, run, why);
    if (pid < 0) {
      GTEST_SKIP() << why;
    }
    bool written = false;
    bool refused_name = false;         // the call that names the table was skipped
    unsigned long long forged_at = 0;  // the buffer of the look at the name that follows
    struct stat forged {};             // what it is given
    long long result = 0;              // what the call under way gives
    bool changing = false;             // ... when it is changed
    EXPECT_FALSE(run.run_until([&](const syscall_stop &stop) {
      if (!stop.entry) {
        written = written || is_step(stop, step::first_write);
        if (changing) {
          EXPECT_TRUE(run.set_result(result));
          if (forged_at != 0 && result == 0) {
            EXPECT_TRUE(run.write_memory(forged_at, &forged, sizeof forged));
            result = -1;  // once
          }
        }
        changing = false;
        return false;
      }
      const call_at call{run, stop, written};
      if (named && stop.number == SYS_openat && (stop.args[2] & O_TMPFILE) == O_TMPFILE) {
        changing = run.skip_call();
        result = -EOPNOTSUPP;
      } else if (!refused_name && written && (is_link(stop) || is_rename(stop.number)) &&
                 new_name(call) == "pic.OUT") {
        refused_name = changing = run.skip_call();
        result = -EIO;
      } else if (refused_name && forged_at == 0 && stop.number == SYS_newfstatat &&
                 call.name(1) == "pic.OUT") {
        struct stat made {};
        const std::set<std::string> temporary = temporary_names(files());
        const bool found =
            temporary.empty() ? unnamed_file_of(pid, made) : lstat(temporary.begin()->c_str(), &made) == 0;
        EXPECT_TRUE(found) << "no temporary file found";
        forged = made;
        forged.st_dev = made.st_dev + 1;
        forged.st_nlink = 1;
        forged_at = stop.args[2];
        changing = run.skip_call();
        result = 0;
      }
      return false;
    }));
    const int status = run.ended();
    ASSERT_TRUE(refused_name && forged_at != 0) << "the run never looked at the name after its naming failed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", writing_failed));
    EXPECT_EQ(files(), std::set<std::string>{"pic.raw"});
  }
}
#endif

// The ways a replace is written, from the one this system takes to the
// named temporary file without renameat2.
struct replace_way {
  const char *what;
  std::vector<fault> faults;
};
std::vector<replace_way> replace_ways() {
  return {
      {"the way this system takes", {}},
      {"named temporary file", {no_unnamed_files()}},
      {"named temporary file, no renameat2", {no_unnamed_files(), no_renameat2()}},
  };
}

// The entry of the first write of the table.
bool is_first_write(const call_at &call) {
  return !call.written && call.stop.number == SYS_write && call.stop.args[2] == texture_size;
}

// The old result is swapped for another program's file during the run: while
// the table is written, or right before the result is put in place. A
// replace replaces only the file it looked at: the other file is left as it
// is, and the run fails to write. Without a way to exchange two names (the
// portable calls) a swap right before the rename is not seen: that moment is
// left out there.
TEST_F(fault_cli, a_replace_replaces_only_the_file_it_looked_at) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  const intruder intruders[] = {
      {"another program's private file",
       [] {
         write_file("../other", "another program's");
         chmod("../other", 0600);
         rename("../other", "pic.OUT");
       }},
      {"a FIFO",
       [] {
         mkfifo("../fifo", 0666);
         rename("../fifo", "pic.OUT");
       }},
  };
  struct moment {
    const char *what;
    std::function<bool(const call_at &)> at;
  };
  const moment moments[] = {
      {"while the table is written", is_first_write},
      {"right before it is put in place", naming(false, "pic.OUT")},
  };
  for (const replace_way &w : replace_ways()) {
    for (const moment &m : moments) {
      if (portable_build && &m != &moments[0]) {
        continue;
      }
      for (const intruder &i : intruders) {
        SCOPED_TRACE(std::string(w.what) + ", " + m.what + ", " + i.what);
        prepare(true);
        std::string why;
        ASSERT_NO_FATAL_FAILURE(expect_intruder_left_as_it_was(
            m.at, i, w.faults, "the run never reached the moment",
            [] { EXPECT_TRUE(read_file("pic.OUT") == "another program's"); }, why));
        if (!why.empty()) {
          GTEST_SKIP() << why;
        }
      }
    }
  }
}

// The old result's owner narrows it during the run (chmod 600, or an ACL
// entry that shuts a user out). Narrowed while the table is written, the
// result keeps the narrower attributes; narrowed right before the result is
// put in place, the new result would be wider than the old file at that
// moment: nothing is replaced then, and the old file keeps its new
// attributes.
TEST_F(fault_cli, a_replace_takes_the_old_files_attributes_as_they_are_when_it_is_put_in_place) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  const std::string open_acl = acl_bytes(one_named_user);
  const std::string shut_acl = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                          {acl_user, 0, other_uid},
                                          {acl_group_obj, 0, acl_no_id},
                                          {acl_mask, 0, acl_no_id},
                                          {acl_other, 0, acl_no_id}});
  struct narrowing {
    const char *what;
    bool acl;  // else the permission bits
  };
  const narrowing narrowings[] = {{"chmod 600", false}, {"a named user shut out", true}};
  for (const replace_way &w : replace_ways()) {
    for (const narrowing &n : narrowings) {
      for (const bool at_the_end : {false, true}) {
        if (n.acl && (portable_build || fallback_expected())) {
          // The portable calls keep no ACLs; without /proc the ACL is read
          // once, when the name is looked at.
          continue;
        }
        if (at_the_end && portable_build) {
          continue;  // without an exchange, the moment right before the rename is not seen
        }
        SCOPED_TRACE(std::string(w.what) + ", " + n.what +
                     (at_the_end ? ", right before" : ", while writing"));
        prepare(true);
        chmod("pic.OUT", 0644);
        if (n.acl &&
            setxattr("pic.OUT", "system.posix_acl_access", open_acl.data(), open_acl.size(), 0) != 0) {
          GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);
        }
        const auto narrow = [&] {
          if (n.acl) {
            EXPECT_EQ(setxattr("pic.OUT", "system.posix_acl_access", shut_acl.data(), shut_acl.size(), 0), 0);
          } else {
            EXPECT_EQ(chmod("pic.OUT", 0600), 0);
          }
        };
        std::vector<fault> faults = {before(at_the_end ? naming(false, "pic.OUT") : is_first_write, narrow)};
        faults.insert(faults.end(), w.faults.begin(), w.faults.end());
        std::string why;
        const int status = run_with({{"pic.raw"}, true}, faults, why);
        if (!why.empty()) {
          GTEST_SKIP() << why;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(read_file("../stdout.txt"),
                  at_the_end ? refused("pic.raw", writing_failed) : converted("pic.raw", "pic.OUT"));
        EXPECT_TRUE(read_file("pic.OUT") == (at_the_end ? old_result : table));
        EXPECT_EQ(mode_of("pic.OUT"), 0600u);
        if (n.acl) {
          EXPECT_EQ(acl_of("pic.OUT"), shut_acl);
        }
        EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
      }
    }
  }
}

// Without unnamed files and renameat2 (NFS, many FUSE file systems) a new
// result is linked to its name, then its temporary name removed. A remove
// that fails once is tried again; one the file system refuses for good
// leaves the result in place and the temporary name beside it, and the run
// says that the write did not end well instead of "ok.".
TEST_F(fault_cli, the_temporary_name_of_a_linked_result_never_stays_silently) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  const auto removes_the_tempname = [](const call_at &call) {
    return call.written && call.stop.number == SYS_unlinkat && call.name(1).rfind(".cart2polar-", 0) == 0;
  };
  for (const bool every : {false, true}) {
    SCOPED_TRACE(every ? "every remove refused" : "the first remove refused");
    prepare(false);
    fault refused_remove = skipped(removes_the_tempname, -EIO);
    refused_remove.every = every;
    std::string why;
    const int status =
        run_with({{"pic.raw"}, true}, {no_unnamed_files(), no_renameat2(), refused_remove}, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"),
              every ? refused("pic.raw", writing_failed) : converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(temporary_names(files()).size(), every ? 1u : 0u);
  }
}

// Where the folder's default ACL cannot be read, what a new file there would
// get is not known: a named temporary file then stays private, never the
// umask's wider mode, which the inherited ACL would not allow.
TEST_F(fault_cli, an_unreadable_default_acl_leaves_a_new_result_private) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  if (portable_build) {
    GTEST_SKIP() << "not shown in the portable build, which keeps no ACLs";
  }
  std::string why;
  if (!make_folder_with_default_acl(acl_bytes(one_named_user), why)) {
    GTEST_SKIP() << why;
  }
  fault unreadable = skipped(
      [](const call_at &call) {
        return call.stop.number == SYS_getxattr && call.name(1) == "system.posix_acl_default";
      },
      -EIO);
  unreadable.every = true;
  const int status = run_with({{"folder/pic.raw"}, true}, {no_unnamed_files(), unreadable}, why);
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(read_file("../stdout.txt"), converted("folder/pic.raw", "folder/pic.OUT"));
  EXPECT_TRUE(read_file("folder/pic.OUT") == table);
  EXPECT_EQ(mode_of("folder/pic.OUT") & 077, 0u);
}

// A console that does not take a line (a stalled pipe, a stopped terminal)
// keeps the run at its print; a SIGKILL then, as "timeout -k" or a container
// sends next, would leave a temporary file that has a name behind. Nothing
// is printed while one exists: "Writing NAME: " comes before it is made. The
// name is long enough that the console's buffer is written out during that
// print, not only at the end of the run.
TEST_F(fault_cli, nothing_is_printed_while_a_temporary_file_has_a_name) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  const std::string argument = make_deep_folder(15) + "pic.raw";
  struct stat console {};
  ASSERT_EQ(stat("..", &console), 0);
  if (console.st_blksize > 2 * static_cast<blksize_t>(argument.size())) {
    GTEST_SKIP() << "the console's buffer (" << console.st_blksize << " bytes) takes the whole text at once";
  }
  const std::string outname = argument.substr(0, argument.size() - 4) + ".OUT";
  struct way {
    const char *what;
    bool replacing;
    std::vector<fault> faults;
  };
  const way ways[] = {
      {"the way this system takes", false, {}},
      {"the way this system takes, a replace", true, {}},
      {"named temporary file", false, {no_unnamed_files()}},
      {"named temporary file, a replace", true, {no_unnamed_files()}},
  };
  for (const way &w : ways) {
    SCOPED_TRACE(w.what);
    clear_work();
    ASSERT_EQ(make_deep_folder(15) + "pic.raw", argument);
    write_file(argument, source_bytes);
    if (w.replacing) {
      write_file(outname, old_result);
    }
    int prints = 0;        // writes to the console before the end of the run
    int while_a_file = 0;  // ... of them, while a temporary file had a name
    std::string why;
    const int status = run_with({{argument}, true}, w.faults, why, [&](const call_at &call) {
      if (call.stop.number == SYS_write && call.stop.args[0] == STDOUT_FILENO && !call.written) {
        ++prints;
        while_a_file += temporary_files().empty() ? 0 : 1;
      }
    });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted(argument, outname));
    EXPECT_GT(prints, 0) << "nothing was written to the console before the table";
    EXPECT_EQ(while_a_file, 0);
  }
}

}  // namespace
}  // namespace cart2polar
