// SPDX-License-Identifier: MIT
// Tests of the command under signals on Linux, from outside: each step of
// putting a result in place, a signal sent there, ignored or not.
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

// Every signal whose default action ends the process, but SIGPIPE and
// SIGXFSZ: the tool ignores those, so that a console reader that quit costs
// nothing and a file-size limit is reported as a failed write.
std::vector<int> terminating_signals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,   SIGBUS,  SIGFPE,
                              SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,  SIGSTKFLT, SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMAX};
  // The C library keeps the first real-time signals for itself (glibc's
  // SIGRTMIN lies above them) and leaves them out of every mask it sets,
  // but anyone may send them, and they end a process like the others.
  // (The portable calls set the mask through the C library, as on other
  // systems, which have no such signals.)
  for (int signal = 32; signal < SIGRTMIN && !portable_build; ++signal) {
    signals.push_back(signal);
  }
  return signals;
}

TEST_F(signal_cli, each_step_of_a_run_is_the_one_its_way_of_writing_takes) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  // Unnamed file: named only under the result's name, or under a temporary
  // name that is renamed over the old result. Named from the start: renamed.
  const bool unnamed = unnamed_files_here();
  if (fallback_expected()) {
    ASSERT_FALSE(unnamed) << "asked to show the named temporary file, but unnamed files work here";
  }
  std::string why;
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new result");
    const std::vector<step> taken = steps_taken(replacing, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    const std::vector<step> expected =
        // (The portable calls give a new result its name by a link too.)
        (unnamed || portable_build) && !replacing
            ? std::vector<step>{step::made, step::first_write, step::linked}
        : unnamed
            ? std::vector<step>{step::made, step::first_write, step::linked, step::renaming, step::renamed}
            : std::vector<step>{step::made, step::first_write, step::renaming, step::renamed};
    EXPECT_EQ(taken, expected);
  }
}

TEST_F(signal_cli, a_signal_at_each_step_leaves_a_whole_result_or_none) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  std::vector<int> signals = terminating_signals();
  signals.push_back(SIGKILL);
  const bool unnamed = unnamed_files_here();
  std::string why;
  for (const bool replacing : {false, true}) {
    const std::vector<step> taken = steps_taken(replacing, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    ASSERT_FALSE(taken.empty());
    for (const step s : taken) {
      for (const int signal : signals) {
        SCOPED_TRACE(std::string(replacing ? "replacing, " : "new result, ") + step_name(s) + ", signal " +
                     std::to_string(signal) + " (" + strsignal(signal) + ")");
        prepare(replacing);
        const at_step seen = signal_at(s, signal, {}, why);
        ASSERT_TRUE(seen.reached) << "wait status " << seen.status;
        if (s == step::made) {
          // Where unnamed files work, a temporary file never has a name
          // before it is whole; elsewhere it has one from the start.
          EXPECT_EQ(seen.temporary.empty(), unnamed);
        }
        EXPECT_TRUE(WIFSIGNALED(seen.status) && WTERMSIG(seen.status) == signal)
            << "wait status " << seen.status;

        if (signal == SIGKILL) {
          // Nothing runs after it: what was there stays, and nothing more.
          EXPECT_EQ(files(), seen.files);
          continue;
        }
        // While a temporary file has a name, the signal waits until the table
        // is in place; otherwise it ends the run at once.
        const bool new_table = seen.in_place || !seen.temporary.empty();
        expect_source_and_result(new_table ? &table : replacing ? &old_result : nullptr);
      }
    }
  }
}

TEST_F(signal_cli, job_control_stays_free_while_a_temporary_file_has_a_name) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  // While the signals that end a run wait for the table to be in place,
  // Ctrl+Z (SIGTSTP) and the console's stops of a background job (SIGTTIN,
  // SIGTTOU) still act at once.
  const auto bit = [](int signal) { return std::uint64_t{1} << (signal - 1); };
  std::string why;
  int shown = 0;
  for (const bool replacing : {false, true}) {
    const std::vector<step> taken = steps_taken(replacing, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    for (const step s : taken) {
      SCOPED_TRACE(std::string(replacing ? "replacing, " : "new result, ") + step_name(s));
      prepare(replacing);
      const at_step seen = signal_at(s, 0, {}, why);
      ASSERT_TRUE(seen.reached) << "wait status " << seen.status;
      if (!seen.blocked_known) {
        GTEST_SKIP() << "no /proc here to read the signals a run blocks";
      }
      if (seen.temporary.empty()) {
        continue;  // no temporary name there: nothing is held
      }
      ++shown;
      EXPECT_NE(seen.blocked & bit(SIGTERM), 0u) << std::hex << seen.blocked;
      for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        EXPECT_EQ(seen.blocked & bit(signal), 0u)
            << strsignal(signal) << " held: " << std::hex << seen.blocked;
      }
      EXPECT_TRUE(WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == 0) << "wait status " << seen.status;
    }
  }
  EXPECT_GT(shown, 0) << "no step with a temporary name";
}

TEST_F(signal_cli, signals_the_caller_ignores_stay_ignored_at_each_step) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  std::string why;
  for (const bool replacing : {false, true}) {
    const std::vector<step> taken = steps_taken(replacing, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    for (const step s : taken) {
      for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(std::string(replacing ? "replacing, " : "new result, ") + step_name(s) + ", signal " +
                     std::to_string(signal));
        prepare(replacing);
        const at_step seen = signal_at(s, signal, {signal}, why);
        ASSERT_TRUE(seen.reached);
        EXPECT_TRUE(WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == 0) << "wait status " << seen.status;
        EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
        EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
        EXPECT_TRUE(read_file("pic.OUT") == table);
      }
    }
  }
}

TEST_F(signal_cli, a_signal_never_removes_a_temporary_file_another_run_made) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  // Another run of the same user put its temporary file under the first
  // name this run tries, just before this run tries it. This run is stopped
  // right after finding the name taken, and a signal is sent there.
  const bool unnamed = unnamed_files_here();
  for (const bool replacing : {false, true}) {
    if (unnamed && !replacing) {
      continue;  // a new result is named directly: no temporary name is tried
    }
    SCOPED_TRACE(replacing ? "replacing" : "new result");
    prepare(replacing);
    traced_run run;
    std::string why;
    const pid_t pid = start_traced({{"pic.raw"}, true}, run, why);
    if (pid < 0) {
      GTEST_SKIP() << why;
    }
    std::string others;
    const bool reached = run.run_until([&](const syscall_stop &stop) {
      if (stop.entry && others.empty() && (makes_a_file(stop) || stop.number == SYS_linkat)) {
        // openat's name is its second argument, linkat's new name its fourth.
        const std::string name = run.read_name(stop.number == SYS_linkat ? stop.args[3] : stop.args[1]);
        if (is_tempname_of(pid, name)) {
          others = name;
          write_file(others, "another run's table");
          if (is_root()) {
            EXPECT_EQ(chown(others.c_str(), plain_uid(), plain_gid()), 0);
          }
        }
      }
      return !stop.entry && !others.empty() && stop.value == -EEXIST &&
             (makes_a_file(stop) || stop.number == SYS_linkat);
    });
    ASSERT_TRUE(reached) << "the run never found the name taken; wait status " << run.ended();
    kill(pid, SIGTERM);
    run.release();
    const int status = finish(pid);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    EXPECT_EQ(read_file(others), "another run's table");
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT", others}));
    const std::string result = read_file("pic.OUT");
    EXPECT_TRUE(result == table || (replacing && result == old_result)) << result.size() << " bytes";
  }
}

TEST_F(result_file_cli, a_hangup_the_caller_ignores_stays_ignored) {
  // As under nohup: hangups all through the run, which must still complete.
  write_file("pic.raw", source_bytes);
  for (int run = 0; run < 20; ++run) {
    write_file("pic.OUT", "old result");
    // Ignored before the tool is started, so that it starts with it ignored.
    launch how{{"pic.raw"}, true};
    how.ignored = {SIGHUP};
    const pid_t pid = start(how);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGHUP);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": wait status " << status;
    ASSERT_TRUE(read_file("pic.OUT") == table) << "run " << run;
  }
  EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

}  // namespace
}  // namespace cart2polar
