// SPDX-License-Identifier: MIT
// Tests of how the command puts its result in place on POSIX systems, from
// outside: what a replace keeps, what it refuses, and what is left after a
// run that fails, loses its console or is ended by a signal.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_support.h"

namespace cart2polar {
namespace {

constexpr uid_t plain_uid = 65534;  // nobody
constexpr gid_t plain_gid = 65534;  // nogroup
constexpr uid_t other_uid = 4242;   // a user that is neither root nor nobody
constexpr gid_t other_gid = 4343;

bool is_root() { return geteuid() == 0; }

// How one run of the tool is started.
struct launch {
  launch(std::vector<std::string> words, bool plain_user = false)
      : arguments(std::move(words)), as_plain_user(plain_user) {}

  std::vector<std::string> arguments;
  bool as_plain_user;       // as nobody when the tests run as root
  std::vector<int> closed;  // descriptors closed before the tool starts
  int stdout_fd = -1;       // standard output, when not the usual file
  mode_t umask = 022;
  rlim_t file_limit = RLIM_INFINITY;  // largest file the tool may write
  std::vector<std::string> prefix;    // a command that starts the tool, such as strace
  bool keep_owners = false;
  bool traced = false;         // stops at its start for this test to trace it
  bool ignore_hangup = false;  // started with SIGHUP ignored, as by nohup           // else what root made
                               // here is handed to the plain user first
};

class result_file_cli : public cli {
 protected:
  void SetUp() override {
    cli::SetUp();
    // The build folder may be out of an unprivileged user's reach; a copy
    // in the scratch folder is not.
    tool_ = fs::absolute("../cart2polar");
    fs::copy_file(tool_path(), tool_);
    fs::permissions(tool_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    if (is_root()) {
      ASSERT_EQ(chown(".", plain_uid, plain_gid), 0);
    }
  }

  // Starts the tool; its output goes to ../stdout.txt unless said otherwise.
  pid_t start(const launch &how) {
    std::vector<std::string> words = how.prefix;
#ifdef CART2POLAR_TOOL_EMULATOR_WORDS
    // A cross build's tool runs through the emulator that runs the tests.
    std::stringstream emulator(CART2POLAR_TOOL_EMULATOR_WORDS);
    for (std::string word; std::getline(emulator, word, '|');) {
      words.push_back(word);
    }
#endif
    words.push_back(tool_.string());
    words.insert(words.end(), how.arguments.begin(), how.arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int out =
        how.stdout_fd >= 0 ? how.stdout_fd : ::open("../stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool switch_user = how.as_plain_user && is_root();
    if (switch_user && !how.keep_owners) {
      hand_over_to_plain_user();
    }

    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out, STDOUT_FILENO);
      for (const int fd : how.closed) {
        ::close(fd);
      }
      umask(how.umask);
      const struct rlimit limit = {how.file_limit, how.file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      if (switch_user && (setgroups(0, nullptr) != 0 || setresgid(plain_gid, plain_gid, plain_gid) != 0 ||
                          setresuid(plain_uid, plain_uid, plain_uid) != 0)) {
        _exit(126);
      }
      if (how.traced) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (how.stdout_fd < 0) {
      ::close(out);
    }
    return pid;
  }

  // What the test made as root becomes the plain user's, as if the user had
  // made it.
  static void hand_over_to_plain_user() {
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(".")) {
      struct stat status;
      if (lstat(entry.path().c_str(), &status) == 0 && status.st_uid == 0) {
        ASSERT_EQ(lchown(entry.path().c_str(), plain_uid, plain_gid), 0) << entry.path();
      }
    }
  }

  // Lets a traced run go on until it enters its first write() and holds it
  // there, stopped; PTRACE_DETACH lets it go on.
  static bool hold_at_first_write(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      return false;
    }
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, 0) != pid ||
          !WIFSTOPPED(status)) {
        return false;
      }
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        continue;
      }
      struct __ptrace_syscall_info info {};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
        return false;
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write) {
        return true;
      }
    }
  }

  // Waits for the run; gives its raw wait status.
  static int finish(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // Runs the tool to its end and checks the console text and exit status.
  void expect_run(const launch &how, const std::string &expected) {
    const int status = finish(start(how));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), expected);
  }

  fs::path tool_;
};

struct stat status_of(const std::string &name) {
  struct stat status {};
  EXPECT_EQ(lstat(name.c_str(), &status), 0) << name;
  return status;
}

mode_t mode_of(const std::string &name) { return status_of(name).st_mode & 07777; }

const std::string table = expected_result(source_bytes);

TEST_F(result_file_cli, a_write_protected_result_is_refused_and_left_untouched) {
  // Run by the file's own unprivileged owner, as opening it for writing would.
  struct case_ {
    const char *what;
    std::string argument;
    std::string outname;
  };
  const case_ cases[] = {
      {"separate result", "pic.raw", "pic.OUT"},
      {"source is its own result", "X.OUT", "X.OUT"},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file(c.argument, source_bytes);
    if (c.outname != c.argument) {
      write_file(c.outname, "old result");
    }
    ASSERT_EQ(chmod(c.outname.c_str(), 0444), 0);
    if (is_root()) {
      ASSERT_EQ(lchown(c.argument.c_str(), plain_uid, plain_gid), 0);
      ASSERT_EQ(lchown(c.outname.c_str(), plain_uid, plain_gid), 0);
    }
    const std::set<std::string> before = files();
    const std::string old_bytes = read_file(c.outname);

    expect_run({{c.argument}, true}, refused(c.argument, "Error creating " + c.outname + ".\n\n"));
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(read_file(c.outname) == old_bytes);
    EXPECT_EQ(mode_of(c.outname), 0444u);
  }
}

TEST_F(result_file_cli, a_replaced_result_keeps_its_permission_bits) {
  struct case_ {
    mode_t before;
    mode_t after;  // set-user-ID and set-group-ID are not carried over
    mode_t umask;
  };
  const case_ cases[] = {
      {0640, 0640, 022}, {0600, 0600, 022},  {0666, 0666, 077},
      {0604, 0604, 022}, {06755, 0755, 022}, {01644, 01644, 022},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    clear_work();
    write_file("pic.raw", source_bytes);
    write_file("pic.OUT", "old result");
    ASSERT_EQ(chmod("pic.OUT", c.before), 0);
    if (is_root()) {
      ASSERT_EQ(chown("pic.OUT", plain_uid, plain_gid), 0);
    }
    launch how{{"pic.raw"}, true};
    how.umask = c.umask;
    expect_run(how, converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(mode_of("pic.OUT"), c.after);
  }
}

TEST_F(result_file_cli, root_replacing_another_users_file_keeps_owner_group_and_mode) {
  if (!is_root()) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  write_file("pic.raw", source_bytes);
  write_file("pic.OUT", "old result");
  ASSERT_EQ(chown("pic.OUT", other_uid, other_gid), 0);
  ASSERT_EQ(chmod("pic.OUT", 0640), 0);

  expect_run({{"pic.raw"}}, converted("pic.raw", "pic.OUT"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
  const struct stat status = status_of("pic.OUT");
  EXPECT_EQ(status.st_uid, other_uid);
  EXPECT_EQ(status.st_gid, other_gid);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(result_file_cli, a_new_result_gets_the_mode_of_a_new_file) {
  write_file("pic.raw", source_bytes);
  launch how{{"pic.raw"}, true};
  how.umask = 027;
  expect_run(how, converted("pic.raw", "pic.OUT"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
  EXPECT_EQ(mode_of("pic.OUT"), 0640u);
  if (is_root()) {
    EXPECT_EQ(status_of("pic.OUT").st_uid, plain_uid);
  }
}

TEST_F(result_file_cli, a_sticky_folder_refuses_someone_elses_result_before_writing) {
  if (!is_root()) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  // As in /tmp: anyone may write the folder and the file, only its owner may
  // rename another file over it.
  fs::create_directory("shared");
  ASSERT_EQ(chmod("shared", 01777), 0);
  write_file("shared/pic.raw", source_bytes);
  write_file("shared/pic.OUT", "old result");
  ASSERT_EQ(chown("shared/pic.OUT", other_uid, other_gid), 0);
  ASSERT_EQ(chmod("shared/pic.OUT", 0666), 0);
  const std::set<std::string> before = files();

  launch how{{"shared/pic.raw"}, true};
  how.keep_owners = true;
  expect_run(how, refused("shared/pic.raw", "Error creating shared/pic.OUT.\n\n"));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(read_file("shared/pic.OUT"), "old result");
}

TEST_F(result_file_cli, closed_standard_streams_never_reach_the_result) {
  // A long folder name as well, so that every name the tool uses is long.
  std::string folder;
  for (int i = 0; i < 16; ++i) {
    folder += std::string(252, static_cast<char>('a' + i)) + "/";
  }
  fs::create_directories(folder);
  const std::string argument = folder + "pic.raw";
  const std::string outname = folder + "pic.OUT";
  const std::vector<int> closings[] = {{STDOUT_FILENO}, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
  for (const std::vector<int> &closed : closings) {
    SCOPED_TRACE(closed.size());
    fs::remove(outname);
    write_file(argument, source_bytes);
    launch how{{argument}, true};
    how.closed = closed;
    const int status = finish(start(how));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(read_file(outname) == table) << read_file(outname).size() << " bytes";
  }
}

TEST_F(result_file_cli, a_reader_that_quit_costs_nothing) {
  write_file("pic.raw", source_bytes);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ::close(ends[0]);  // the reader is gone before the tool writes a byte
  launch how{{"pic.raw"}, true};
  how.stdout_fd = ends[1];
  const int status = finish(start(how));
  ::close(ends[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(read_file("pic.OUT") == table);
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

TEST_F(result_file_cli, names_beside_a_long_folder_name_are_not_refused) {
  // The result's name fits the system's limit on a path; a temporary file's
  // name in the same folder would not, were it spelt out from here.
  std::string folder;
  while (folder.size() + 250 < 4075) {
    folder += std::string(249, 'f') + "/";
  }
  folder += std::string(4075 - folder.size() - 1, 'g') + "/";
  ASSERT_EQ(folder.size(), 4075u);
  fs::create_directories(folder);
  write_file(folder + "x.r", source_bytes);

  expect_run({{folder + "x.r"}, true}, converted(folder + "x.r", folder + "x.OUT"));
  EXPECT_TRUE(read_file(folder + "x.OUT") == table);
}

TEST_F(result_file_cli, a_symbolic_link_under_the_result_name_is_replaced_not_followed) {
  struct case_ {
    const char *what;
    bool to_folder;
  };
  const case_ cases[] = {{"link to a file", false}, {"link to a folder", true}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file("pic.raw", source_bytes);
    if (c.to_folder) {
      fs::create_directory("target");
    } else {
      write_file("target", "the link's target");
    }
    fs::create_symlink("target", "pic.OUT");

    expect_run({{"pic.raw"}, true}, converted("pic.raw", "pic.OUT"));
    EXPECT_FALSE(fs::is_symlink("pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    if (c.to_folder) {
      EXPECT_TRUE(fs::is_directory("target") && fs::is_empty("target"));
    } else {
      EXPECT_EQ(read_file("target"), "the link's target");
    }
  }
}

TEST_F(result_file_cli, a_failing_run_never_removes_what_another_run_put_there) {
#ifdef CART2POLAR_EMULATED
  GTEST_SKIP() << "an emulated test cannot trace the tool";
#endif
  write_file("pic.raw", source_bytes);
  // Run A is held at its first write, once it has looked at the name and made
  // its temporary file; it fails there when let go, past a 4 KiB file-size
  // limit. Run B succeeds in between.
  launch failing{{"pic.raw"}};
  failing.file_limit = 4096;
  failing.traced = true;
  const int failing_out = ::open("../failing.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  failing.stdout_fd = failing_out;
  const pid_t a = start(failing);
  ASSERT_TRUE(hold_at_first_write(a));

  expect_run({{"pic.raw"}}, converted("pic.raw", "pic.OUT"));
  ASSERT_TRUE(read_file("pic.OUT") == table);
  ASSERT_EQ(ptrace(PTRACE_DETACH, a, nullptr, nullptr), 0);
  const int status = finish(a);
  ::close(failing_out);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(read_file("../failing.txt"), refused("pic.raw", "Writing pic.OUT: Error writing pic.OUT.\n\n"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

// Whether this folder's file system keeps unnamed files, which vanish with a
// killed process; elsewhere a named temporary file is all there is.
bool folder_keeps_unnamed_files() {
#ifdef O_TMPFILE
  const int fd = ::open(".", O_TMPFILE | O_WRONLY, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
#endif
  return false;
}

TEST_F(result_file_cli, a_signal_at_any_moment_leaves_a_whole_result_or_none) {
  struct case_ {
    int signal;
    bool old_result;  // a result stands there before each run
    bool leftovers_possible;
  };
  const bool unnamed = folder_keeps_unnamed_files();
  const case_ cases[] = {
      {SIGINT, false, false},
      {SIGTERM, false, false},
      {SIGHUP, false, false},
      {SIGKILL, false, !unnamed},
      {SIGINT, true, false},
      {SIGTERM, true, false},
      // Between naming the finished file and renaming it over the old one,
      // nothing can remove it after a SIGKILL; it is whole, though.
      {SIGKILL, true, true},
  };
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> moment_us(0, 2500);
  write_file("pic.raw", source_bytes);
  const std::string old_result(texture_size, '\x07');
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.old_result ? " replacing" : " new"));
    int whole = 0;
    for (int run = 0; run < 100; ++run) {
      fs::remove("pic.OUT");
      if (c.old_result) {
        write_file("pic.OUT", old_result);
      }
      const pid_t pid = start({{"pic.raw"}, true});
      std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
      kill(pid, c.signal);
      finish(pid);

      std::set<std::string> left = files();
      left.erase("pic.raw");
      if (left.erase("pic.OUT") == 1) {
        const std::string result = read_file("pic.OUT");
        const bool is_new = result == table;
        whole += is_new ? 1 : 0;
        ASSERT_TRUE(is_new || (c.old_result && result == old_result))
            << "run " << run << ": " << result.size() << " bytes under the result's name";
      } else {
        ASSERT_FALSE(c.old_result) << "run " << run << ": the old result is gone";
      }
      if (!c.leftovers_possible) {
        ASSERT_TRUE(left.empty()) << "run " << run << ": left " << *left.begin();
      }
      for (const std::string &name : left) {
        fs::remove(name);
      }
    }
    RecordProperty("whole_results_" + std::to_string(c.signal), whole);
  }
}

TEST_F(result_file_cli, a_hangup_the_caller_ignores_stays_ignored) {
  // As under nohup: hangups all through the run, which must still complete.
  write_file("pic.raw", source_bytes);
  for (int run = 0; run < 20; ++run) {
    write_file("pic.OUT", "old result");
    // Ignored from before the fork, so that the tool starts with it ignored.
    const auto previous = signal(SIGHUP, SIG_IGN);
    const pid_t pid = start({{"pic.raw"}, true});
    signal(SIGHUP, previous);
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
