// SPDX-License-Identifier: MIT
// Tests of how the command puts its result in place on Linux, from outside:
// what a replace keeps, what it refuses, and what is left after a run that
// fails, loses its console or is ended by a signal at each of its steps.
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

#include "cli_support.h"

namespace cart2polar {
namespace {

// The unprivileged user the tests run the tool as when they run as root.
uid_t plain_uid() {
  const struct passwd *user = getpwnam("nobody");
  return user != nullptr ? user->pw_uid : static_cast<uid_t>(65534);
}

gid_t plain_gid() {
  const struct group *group = getgrnam("nogroup");
  if (group == nullptr) {
    group = getgrnam("nobody");
  }
  return group != nullptr ? group->gr_gid : static_cast<gid_t>(65534);
}

constexpr uid_t other_uid = 4242;  // a user that is neither root nor nobody
constexpr gid_t other_gid = 4343;

bool is_root() { return geteuid() == 0; }

// Whether the tests are asked to show that the tool took the way of a named
// temporary file (the CI runs them once more with /proc hidden).
bool fallback_expected() {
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
bool unnamed_files_here() {
#if defined(O_TMPFILE) && !defined(CART2POLAR_PORTABLE_POSIX)
  const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return access("/proc/self/fd", X_OK) == 0;
  }
#endif
  return false;
}

// How one run of the tool is started.
struct launch {
  launch(std::vector<std::string> words, bool plain_user = false)
      : arguments(std::move(words)), as_plain_user(plain_user) {}

  std::vector<std::string> arguments;
  bool as_plain_user;       // as nobody when the tests run as root
  std::vector<int> closed;  // descriptors closed before the tool starts
  int stdout_fd = -1;       // standard output, when not the usual file
  mode_t umask = 022;
  rlim_t file_limit = RLIM_INFINITY;        // largest file the tool may write
  rlim_t descriptor_limit = RLIM_INFINITY;  // descriptors the tool may have open
  std::vector<std::string> prefix;          // a command that starts the tool, such as strace
  bool keep_owners = false;                 // else what root made here is handed to the plain user first
  bool traced = false;                      // stops at its start for this test to trace it
  std::vector<int> ignored;                 // signals the tool starts with ignored, as under nohup
  bool without_fowner = false;              // root without CAP_FOWNER
  bool in_user_namespace = false;           // root of a user namespace where only root is mapped
  std::string bind_over_result;             // a file mounted over "pic.OUT" in a mount namespace of the run's
  std::string overlay_options;              // runs in "merged", an overlay with these options, likewise
};

// Makes the calling process the root of a new user namespace in which only
// root itself is mapped: it has every capability there, over its own files.
bool enter_user_namespace() {
  if (unshare(CLONE_NEWUSER) != 0) {
    return false;
  }
  const auto put = [](const char *file, const char *text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool done = fd >= 0 && ::write(fd, text, static_cast<std::size_t>(size)) == size;
    if (fd >= 0) {
      ::close(fd);
    }
    return done;
  };
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", "0 0 1") &&
         put("/proc/self/gid_map", "0 0 1");
}

// Sets every signal's disposition to its default. The C library refuses to
// change those of the two signals it keeps for itself (32 and 33), so the
// system call is made directly. A default disposition with no flags and an
// empty mask is all zeros in the kernel's sigaction on every processor.
void reset_signal_dispositions() {
  const unsigned long long zeros[8] = {};
  const std::size_t kernel_mask_size = (NSIG - 1) / 8;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) {
      syscall(SYS_rt_sigaction, signal, zeros, nullptr, kernel_mask_size);
    }
  }
}

// Whether a child of this process can enter a user namespace as above.
bool can_enter_user_namespace() {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(enter_user_namespace() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The exit codes of a child that could not start the tool as asked.
constexpr int setup_failed = 126;
constexpr int trace_refused = 125;
constexpr int cannot_show = 124;  // the system cannot make what the test needs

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
    const int out = how.stdout_fd >= 0
                        ? how.stdout_fd
                        : ::open("../stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool switch_user = how.as_plain_user && is_root();
    if (switch_user && !how.keep_owners) {
      hand_over_to_plain_user();
    }
    const uid_t uid = plain_uid();
    const gid_t gid = plain_gid();

    // Signals sent to the child before it has set its dispositions wait
    // until it has.
    sigset_t all;
    sigset_t test_mask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &test_mask);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out, STDOUT_FILENO);
      // Nothing of the test's (or of whatever runs the tests) reaches the
      // tool but its standard streams.
      if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
        const int highest = static_cast<int>(sysconf(_SC_OPEN_MAX));
        for (int fd = STDERR_FILENO + 1; fd < highest && fd < 65536; ++fd) {
          ::close(fd);
        }
      }
      for (const int fd : how.closed) {
        ::close(fd);
      }
      umask(how.umask);
      const struct rlimit file_limit = {how.file_limit, how.file_limit};
      const struct rlimit descriptor_limit = {how.descriptor_limit, how.descriptor_limit};
      const struct rlimit no_core = {0, 0};  // a signal that dumps core leaves no core file here
      if (setrlimit(RLIMIT_FSIZE, &file_limit) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0 ||
          (how.descriptor_limit != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &descriptor_limit) != 0)) {
        _exit(setup_failed);
      }
#ifdef CART2POLAR_SANITIZED
      // The sanitizers' runtime would catch the fault signals the tests send
      // and end the tool with status 1, and cannot look for leaks in a traced
      // process: the tool's own handling of signals is what is tested.
      setenv("ASAN_OPTIONS",
             "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
             1);
#endif
      // Whatever the tests were started with (a shell starts background jobs
      // with SIGINT and SIGQUIT ignored; make, ninja and dh_auto_test leave
      // the C library's own signals 32 and 33 ignored), the tool starts with
      // every signal at its default and none blocked, but those the launch
      // ignores.
      reset_signal_dispositions();
      for (const int signal : how.ignored) {
        ::signal(signal, SIG_IGN);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!how.bind_over_result.empty() &&
          (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           mount(how.bind_over_result.c_str(), "pic.OUT", nullptr, MS_BIND, nullptr) != 0)) {
        _exit(setup_failed);
      }
      if (!how.overlay_options.empty()) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          _exit(setup_failed);
        }
        struct stat folder {};
        struct stat file {};
        if (mount("overlay", "merged", "overlay", 0, how.overlay_options.c_str()) != 0 ||
            chdir("merged") != 0 || stat(".", &folder) != 0 || stat("pic.OUT", &file) != 0 ||
            folder.st_dev == file.st_dev) {
          _exit(cannot_show);  // no overlays, or one that shows its files with its own device
        }
      }
      if (how.in_user_namespace && !enter_user_namespace()) {
        _exit(setup_failed);
      }
      // Root keeps its user ID but loses the capability, in the programs it
      // starts too.
      if (how.without_fowner && prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) != 0) {
        _exit(setup_failed);
      }
      if (switch_user &&
          (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)) {
        _exit(setup_failed);
      }
      if (how.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        _exit(trace_refused);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    sigprocmask(SIG_SETMASK, &test_mask, nullptr);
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
        ASSERT_EQ(lchown(entry.path().c_str(), plain_uid(), plain_gid()), 0) << entry.path();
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

// --- following a run system call by system call ---------------------------------

// One stop of a traced run at a system call's entry or exit.
struct syscall_stop {
  bool entry;
  long number;                 // the call's, at its exit too
  unsigned long long args[6];  // its arguments, at its exit too
  long long value;             // what it gave, at its exit
};

// A run started with launch::traced, stopped at its start.
class traced_run {
 public:
  // Gives false, with the reason in why, when the run cannot be traced here.
  bool attach(pid_t pid, std::string &why) {
    pid_ = pid;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
      why = "waitpid failed";
      return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == trace_refused) {
      why = "the system refuses to trace the tool (ptrace)";
      return false;
    }
    if (!WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      why = "the tool did not stop at its start for tracing (wait status " + std::to_string(status) + ")";
      return false;
    }
    return true;
  }

  // Lets the run go on until at() holds for one of its system-call stops, and
  // leaves it stopped there. Gives false when the run ended first.
  bool run_until(const std::function<bool(const syscall_stop &)> &at) {
    int signal = 0;
    for (;;) {
      int status = 0;
      if (ptrace(PTRACE_SYSCALL, pid_, nullptr, signal) != 0 || waitpid(pid_, &status, 0) != pid_) {
        return false;
      }
      if (!WIFSTOPPED(status)) {
        ended_ = status;
        return false;
      }
      signal = 0;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        signal = WSTOPSIG(status);  // the run's own signal: passed on
        continue;
      }
      struct __ptrace_syscall_info info {};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) {
        return false;
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        last_.entry = true;
        last_.number = static_cast<long>(info.entry.nr);
        std::copy(std::begin(info.entry.args), std::end(info.entry.args), last_.args);
        last_.value = 0;
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        last_.entry = false;
        last_.value = info.exit.rval;
      } else {
        continue;
      }
      if (at(last_)) {
        return true;
      }
    }
  }

  // Whether set_result() knows where this processor keeps what a system
  // call gives.
#if defined(__x86_64__) || defined(__aarch64__)
  static constexpr bool can_set_result = true;
#else
  static constexpr bool can_set_result = false;
#endif

  // Makes the system call the run is stopped at the exit of give value
  // instead (such as -EIO), as a failing file system would.
  bool set_result(long long value) {
#if defined(__x86_64__)
    struct user_regs_struct regs {};
    if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) {
      return false;
    }
    regs.rax = static_cast<unsigned long long>(value);
    return ptrace(PTRACE_SETREGS, pid_, nullptr, &regs) == 0;
#elif defined(__aarch64__)
    struct user_regs_struct regs {};
    struct iovec io = {&regs, sizeof regs};
    if (ptrace(PTRACE_GETREGSET, pid_, NT_PRSTATUS, &io) != 0) {
      return false;
    }
    regs.regs[0] = static_cast<unsigned long long>(value);
    return ptrace(PTRACE_SETREGSET, pid_, NT_PRSTATUS, &io) == 0;
#else
    static_cast<void>(value);
    return false;
#endif
  }

  // Makes the system call the run is stopped at the entry of do nothing:
  // the system skips a call whose number is made -1 there, and its exit
  // gives -ENOSYS until set_result() says else.
  bool skip_call() {
#if defined(__x86_64__)
    struct user_regs_struct regs {};
    if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) {
      return false;
    }
    regs.orig_rax = static_cast<unsigned long long>(-1);
    return ptrace(PTRACE_SETREGS, pid_, nullptr, &regs) == 0;
#elif defined(__aarch64__)
    int number = -1;
    struct iovec io = {&number, sizeof number};
    return ptrace(PTRACE_SETREGSET, pid_, NT_ARM_SYSTEM_CALL, &io) == 0;
#else
    return false;
#endif
  }

  // Lets the run go on to the entry of the first system call at() holds for
  // and makes that call fail with error without being made, as a file system
  // that refuses it would. Leaves the run stopped at the call's exit. Gives
  // false when the run ended first (or where can_set_result is false).
  bool fail_call(const std::function<bool(const syscall_stop &)> &at, int error) {
    if (!run_until([&at](const syscall_stop &stop) { return stop.entry && at(stop); }) || !skip_call()) {
      return false;
    }
    return run_until([](const syscall_stop &stop) { return !stop.entry; }) && set_result(-error);
  }

  // The name at address in the stopped run's memory, up to its NUL; at most
  // a path's length.
  std::string read_name(unsigned long long address) const {
    std::string name;
    while (name.size() < 4096) {
      errno = 0;
      // The address is the traced run's, never dereferenced here.
      void *const at = reinterpret_cast<void *>(  // NOLINT(performance-no-int-to-ptr)
          static_cast<std::uintptr_t>(address + name.size()));
      const long word = ptrace(PTRACE_PEEKDATA, pid_, at, nullptr);
      if (errno != 0) {
        break;
      }
      char bytes[sizeof word];
      std::memcpy(bytes, &word, sizeof word);
      const char *const end = std::find(std::cbegin(bytes), std::cend(bytes), '\0');
      name.append(std::cbegin(bytes), end);
      if (end != std::cend(bytes)) {
        break;
      }
    }
    return name;
  }

  // Lets the stopped run go on untraced.
  void release() { ptrace(PTRACE_DETACH, pid_, nullptr, nullptr); }

  // The wait status of a run that ended while traced.
  int ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  syscall_stop last_{};
  int ended_ = 0;
};

#ifdef CART2POLAR_EMULATED
constexpr bool tracing_is_emulated = true;
#else
constexpr bool tracing_is_emulated = false;
#endif

#ifdef CART2POLAR_EMULATED
#define SKIP_WHERE_TRACING_IS_EMULATED() GTEST_SKIP() << "the emulator cannot trace the tool"
#else
#define SKIP_WHERE_TRACING_IS_EMULATED() static_cast<void>(0)
#endif

// The steps of putting a result in place, as system calls.
enum class step { made, first_write, linked, renaming, renamed };

const char *step_name(step s) {
  switch (s) {
    case step::made:
      return "temporary file made";
    case step::first_write:
      return "first write";
    case step::linked:
      return "linked";
    case step::renaming:
      return "before the rename";
    case step::renamed:
      return "renamed";
  }
  return "?";
}

bool makes_a_file(const syscall_stop &stop) {
  const unsigned long long flags = stop.args[2];
  return stop.number == SYS_openat && ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE);
}

// Newer ports (riscv64, loongarch64) have only renameat2; the C library
// makes its rename and renameat from it.
bool is_rename(long number) {
#ifdef SYS_rename
  if (number == SYS_rename) {
    return true;
  }
#endif
#ifdef SYS_renameat
  if (number == SYS_renameat) {
    return true;
  }
#endif
  return number == SYS_renameat2;
}

// Whether stop is the end (or, for a rename, the start) of step s.
bool is_step(const syscall_stop &stop, step s) {
  switch (s) {
    case step::made:
      return !stop.entry && makes_a_file(stop) && stop.value >= 0;
    case step::first_write:
      return !stop.entry && stop.number == SYS_write && stop.args[2] == texture_size && stop.value > 0;
    case step::linked:
      return !stop.entry && stop.number == SYS_linkat && stop.value == 0;
    case step::renaming:
      return stop.entry && is_rename(stop.number);
    case step::renamed:
      return !stop.entry && is_rename(stop.number) && stop.value == 0;
  }
  return false;
}

// The names of this run's temporary files in the work folder.
std::set<std::string> temporary_names(const std::set<std::string> &names) {
  std::set<std::string> found;
  for (const std::string &name : names) {
    if (name.rfind(".cart2polar-", 0) == 0) {
      found.insert(name);
    }
  }
  return found;
}

struct stat status_of(const std::string &name) {
  struct stat status {};
  EXPECT_EQ(lstat(name.c_str(), &status), 0) << name;
  return status;
}

mode_t mode_of(const std::string &name) { return status_of(name).st_mode & 07777; }

const std::string table = expected_result(source_bytes);
const std::string old_result(texture_size, '\x07');

TEST_F(result_file_cli, a_new_result_gets_the_mode_of_a_new_file) {
  write_file("pic.raw", source_bytes);
  launch how{{"pic.raw"}, true};
  how.umask = 027;
  expect_run(how, converted("pic.raw", "pic.OUT"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
  EXPECT_EQ(mode_of("pic.OUT"), 0640u);
  if (is_root()) {
    EXPECT_EQ(status_of("pic.OUT").st_uid, plain_uid());
  }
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

// Whether name is one of process pid's temporary names as the tool spells
// them: ".cart2polar-<pid>-<16 hexadecimal digits>.tmp".
bool is_tempname_of(pid_t pid, const std::string &name) {
  const std::string start = ".cart2polar-" + std::to_string(pid) + "-";
  const std::string end = ".tmp";
  return name.size() == start.size() + 16 + end.size() && name.rfind(start, 0) == 0 &&
         name.compare(name.size() - end.size(), end.size(), end) == 0 &&
         name.find_first_not_of("0123456789abcdef", start.size()) == name.size() - end.size();
}

// Sets or clears inode flags (chattr +a, +i). Gives false where the file
// system or the caller cannot.
bool set_inode_flags(const std::string &name, int flags, bool on) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int now = 0;
  bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  if (done) {
    now = on ? (now | flags) : (now & ~flags);
    done = ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return done;
}

// Who runs the tool in a case below.
enum class runner {
  plain_user,
  root_without_fowner,
  root_of_a_user_namespace,
  root_with_a_mount_over_the_result
};

TEST_F(result_file_cli, what_the_system_will_refuse_is_found_before_writing) {
  struct case_ {
    const char *what;
    std::string argument;
    std::string outname;
    bool needs_root;
    std::function<bool()> make;  // makes what stands there; false when this system cannot
    std::string locked;          // given the flag below once the files are made and handed over
    int flag;
    runner who;
  };
  const auto old_file = [](const std::string &name) { return std::ofstream(name) << "old result", true; };
  const auto folder_with_a_source = [] {
    return fs::create_directory("locked") && (std::ofstream("locked/pic.raw") << source_bytes, true);
  };
  // As in /tmp: anyone may write the folder and the file, only their owners
  // may rename another file over the file. Neither is the runner's, nor root's.
  const auto sticky_folder_with_someone_elses_result = [&](uid_t folder_owner, gid_t folder_group) {
    return fs::create_directory("shared") && chmod("shared", 01777) == 0 &&
           chown("shared", folder_owner, folder_group) == 0 &&
           (std::ofstream("shared/pic.raw") << source_bytes, true) && old_file("shared/pic.OUT") &&
           chown("shared/pic.OUT", other_uid, other_gid) == 0 && chmod("shared/pic.OUT", 0666) == 0;
  };
  std::vector<case_> cases = {
      {"a FIFO under the result's name", "pic.raw", "pic.OUT", false,
       [] { return mkfifo("pic.OUT", 0666) == 0; }, "", 0, runner::plain_user},
      {"a socket under the result's name", "pic.raw", "pic.OUT", false,
       [] {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         struct sockaddr_un address {};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "pic.OUT");
         const bool bound = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       "", 0, runner::plain_user},
      {"a device under the result's name", "pic.raw", "pic.OUT", true,
       [] { return mknod("pic.OUT", S_IFCHR | 0666, makedev(1, 3)) == 0; }, "", 0, runner::plain_user},
      {"an append-only result", "pic.raw", "pic.OUT", true, [&] { return old_file("pic.OUT"); }, "pic.OUT",
       FS_APPEND_FL, runner::plain_user},
      {"an immutable result", "pic.raw", "pic.OUT", true, [&] { return old_file("pic.OUT"); }, "pic.OUT",
       FS_IMMUTABLE_FL, runner::plain_user},
      {"an old result in an append-only folder", "locked/pic.raw", "locked/pic.OUT", true,
       [&] {
         return fs::create_directory("locked") && old_file("locked/pic.OUT") &&
                (std::ofstream("locked/pic.raw") << source_bytes, true);
       },
       "locked", FS_APPEND_FL, runner::plain_user},
      {"a new result in an append-only folder", "locked/pic.raw", "locked/pic.OUT", true,
       folder_with_a_source, "locked", FS_APPEND_FL, runner::plain_user},
      {"a new result in an immutable folder", "locked/pic.raw", "locked/pic.OUT", true, folder_with_a_source,
       "locked", FS_IMMUTABLE_FL, runner::plain_user},
      {"a file mounted over the result's name", "pic.raw", "pic.OUT", true,
       [&] { return old_file("pic.OUT") && old_file("../mounted"); }, "", 0,
       runner::root_with_a_mount_over_the_result},
      // Opening it for writing would refuse it, even to its unprivileged owner.
      {"a write-protected result", "pic.raw", "pic.OUT", false,
       [&] { return old_file("pic.OUT") && chmod("pic.OUT", 0444) == 0; }, "", 0, runner::plain_user},
      {"a write-protected source that is its own result", "X.OUT", "X.OUT", false,
       [] { return chmod("X.OUT", 0444) == 0; }, "", 0, runner::plain_user},
      {"someone else's result in someone else's sticky folder", "shared/pic.raw", "shared/pic.OUT", true,
       [&] { return sticky_folder_with_someone_elses_result(other_uid, other_gid); }, "", 0,
       runner::plain_user},
      {"root without CAP_FOWNER, someone else's result in a sticky folder", "shared/pic.raw",
       "shared/pic.OUT", true,
       [&] { return sticky_folder_with_someone_elses_result(plain_uid(), plain_gid()); }, "", 0,
       runner::root_without_fowner},
      {"the root of a user namespace, a result from outside it in a sticky folder", "shared/pic.raw",
       "shared/pic.OUT", true,
       [&] { return sticky_folder_with_someone_elses_result(plain_uid(), plain_gid()); }, "", 0,
       runner::root_of_a_user_namespace},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !is_root()) {
      std::printf("not shown here, needs root: %s\n", c.what);
      continue;
    }
    if (portable_build && (c.flag != 0 || c.who != runner::plain_user)) {
      std::printf(
          "not shown in the portable build, which refuses it only when putting the result in place: %s\n",
          c.what);
      continue;
    }
    if (c.who == runner::root_of_a_user_namespace && !can_enter_user_namespace()) {
      std::printf(
          "not shown here, no user namespace can be made (it needs /proc, and a process of one "
          "thread, which an emulator is not): %s\n",
          c.what);
      continue;
    }
    clear_work();
    if (c.argument.find('/') == std::string::npos) {
      write_file(c.argument, source_bytes);
    }
    const bool made = c.make();
    if (made && c.who == runner::plain_user && is_root()) {
      hand_over_to_plain_user();
    }
    if (!made || (!c.locked.empty() && !set_inode_flags(c.locked, c.flag, true))) {
      std::printf("not shown here, this system cannot make it: %s (%s)\n", c.what, std::strerror(errno));
      continue;
    }
    const std::set<std::string> before = files();
    struct stat old {};
    lstat(c.outname.c_str(), &old);
    const std::string old_bytes = S_ISREG(old.st_mode) ? read_file(c.outname) : std::string();

    launch how{{c.argument}, c.who == runner::plain_user};
    how.without_fowner = c.who == runner::root_without_fowner;
    how.in_user_namespace = c.who == runner::root_of_a_user_namespace;
    if (c.who == runner::root_with_a_mount_over_the_result) {
      how.bind_over_result = "../mounted";
    }
    how.keep_owners = true;
    expect_run(how, refused(c.argument, "Error creating " + c.outname + ".\n\n"));
    if (!c.locked.empty()) {
      set_inode_flags(c.locked, c.flag, false);
    }
    EXPECT_EQ(files(), before);
    struct stat now {};
    EXPECT_EQ(lstat(c.outname.c_str(), &now), S_ISREG(old.st_mode) || old.st_mode != 0 ? 0 : -1);
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(now.st_ino, old.st_ino);
    if (S_ISREG(old.st_mode)) {
      EXPECT_EQ(read_file(c.outname), old_bytes);
    }
  }
}

// An overlay whose layers lie on different file systems shows its files with
// the device of the layer that holds them, not the overlay's own: such a file
// is no mount point, and is replaced like any other.
TEST_F(result_file_cli, a_result_in_an_overlay_is_replaced_like_any_other) {
  if (portable_build) {
    GTEST_SKIP()
        << "not shown in the portable build: without statx a device of its own is what a mount point shows";
  }
  if (!is_root()) {
    GTEST_SKIP() << "not shown here: mounting an overlay needs root";
  }
  struct case_ {
    const char *what;
    bool old_in_lower;  // else in the upper layer, as a run before this one leaves it
  };
  const case_ cases[] = {{"old result in the lower layer", true}, {"old result in the upper layer", false}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    // The lower layer on another file system than the upper one, which lies
    // in the scratch folder.
    char lower_template[] = "/dev/shm/cart2polar-lower-XXXXXX";
    ASSERT_NE(mkdtemp(lower_template), nullptr);
    const fs::path lower = lower_template;
    fs::create_directories("upper");
    fs::create_directories("overlay-work");
    fs::create_directories("merged");
    write_file(lower / "pic.raw", source_bytes);
    write_file((c.old_in_lower ? lower : fs::path("upper")) / "pic.OUT", old_result);

    launch how{{"pic.raw"}};
    how.overlay_options = "lowerdir=" + lower.string() + ",upperdir=" + fs::absolute("upper").string() +
                          ",workdir=" + fs::absolute("overlay-work").string();
    const int status = finish(start(how));
    const std::string lower_old = read_file(lower / "pic.OUT");
    fs::remove_all(lower);
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_show) {
      GTEST_SKIP() << "not shown here: no overlay whose files show another device than its folder";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("upper/pic.OUT") == table);
    std::set<std::string> upper;
    for (const fs::directory_entry &entry : fs::directory_iterator("upper")) {
      upper.insert(entry.path().filename().string());
    }
    EXPECT_EQ(upper, std::set<std::string>{"pic.OUT"});  // no temporary file left
    if (c.old_in_lower) {
      EXPECT_TRUE(lower_old == old_result);  // a lower layer is never written
    }
  }
}

// An access ACL as the system stores it: version 2, then (tag, permissions,
// ID) entries sorted by tag and ID.
std::string acl_bytes(const std::vector<std::array<std::uint32_t, 3>> &entries) {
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

std::string acl_of(const std::string &name) {
  std::string acl(1024, '\0');
  const ssize_t size = lgetxattr(name.c_str(), "system.posix_acl_access", acl.data(), acl.size());
  acl.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return acl;
}

// A named user that may read and write, an owning group that may do nothing:
// the mask, which the group's permission bits show, is the named user's
// read and write, not the group's.
const std::vector<std::array<std::uint32_t, 3>> one_named_user = {{acl_user_obj, 6, acl_no_id},
                                                                  {acl_user, 6, other_uid},
                                                                  {acl_group_obj, 0, acl_no_id},
                                                                  {acl_mask, 6, acl_no_id},
                                                                  {acl_other, 0, acl_no_id}};

std::vector<std::array<std::uint32_t, 3>> forty_named_users() {
  std::vector<std::array<std::uint32_t, 3>> entries = {{acl_user_obj, 6, acl_no_id}};
  for (std::uint32_t n = 0; n < 40; ++n) {
    entries.push_back({acl_user, 4, other_uid + 1 + n});
  }
  entries.insert(entries.end(),
                 {{acl_group_obj, 4, acl_no_id}, {acl_mask, 6, acl_no_id}, {acl_other, 0, acl_no_id}});
  return entries;
}

// Whether stop is at the call that gives a file its access ACL.
bool sets_the_access_acl(const traced_run &run, const syscall_stop &stop) {
  return stop.number == SYS_fsetxattr && run.read_name(stop.args[1]) == "system.posix_acl_access";
}

// Whose the old result is in a case below, and so who replaces it.
enum class old_result_of {
  plain_user,                 // the plain user's, in the user's group; the plain user replaces it
  plain_user_outside_group,   // ... in a group the user is not in, which the new file cannot keep
  another_user_root_replaces  // another user's, in that user's group; root replaces it
};

TEST_F(result_file_cli, a_replace_keeps_mode_owner_group_and_acl_where_it_may_and_never_widens) {
  struct case_ {
    const char *what;
    mode_t old_mode;  // folder/pic.OUT's
    mode_t mode;      // the new result's
    old_result_of whose;
    std::string old_acl;     // the old result's access ACL; empty for none
    std::string folder_acl;  // the folder's default ACL, which a new file inherits; empty for none
    bool acl_copy_fails;     // the call that gives the new file the old ACL fails
    mode_t umask;
  };
  constexpr auto plain = old_result_of::plain_user;
  const std::string one_user = acl_bytes(one_named_user);
  const std::string many_users = acl_bytes(forty_named_users());
  const case_ cases[] = {
      {"rw-r-----", 0640, 0640, plain, "", "", false, 022},
      {"rw-------", 0600, 0600, plain, "", "", false, 022},
      {"rw-rw-rw- under umask 077", 0666, 0666, plain, "", "", false, 077},
      {"rw----r--", 0604, 0604, plain, "", "", false, 022},
      {"sticky", 01644, 01644, plain, "", "", false, 022},
      // A set-user-ID or set-group-ID program is not made of a table.
      {"set-user-ID and set-group-ID", 06755, 0755, plain, "", "", false, 022},
      {"set-user-ID", 04750, 0750, plain, "", "", false, 022},
      {"set-group-ID", 02750, 0750, plain, "", "", false, 022},
      {"root replacing another user's file", 0640, 0640, old_result_of::another_user_root_replaces, "", "",
       false, 022},
      {"root replacing another user's set-user-ID file", 06755, 0755,
       old_result_of::another_user_root_replaces, "", "", false, 022},
      // The new file gets the user's group, which must not gain the old one's read.
      {"a group the plain user is not in", 0640, 0600, old_result_of::plain_user_outside_group, "", "", false,
       022},
      {"an ACL of one named user", 0660, 0660, plain, one_user, "", false, 022},
      {"an ACL of forty named users", 0660, 0660, plain, many_users, "", false, 022},
      // A new file would get the folder's default ACL; the old one had none.
      {"no ACL, in a folder whose new files get one", 0660, 0660, plain, "", one_user, false, 022},
      // Without its ACL the group bits would give the owning group what only
      // the named user had.
      {"an ACL that cannot be copied", 0660, 0600, plain, one_user, "", true, 022},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    const bool by_root = c.whose == old_result_of::another_user_root_replaces;
    if (c.whose != plain && !is_root()) {
      std::printf("not shown here, needs root to give a file to another user or group: %s\n", c.what);
      continue;
    }
    if (portable_build && (!c.old_acl.empty() || !c.folder_acl.empty())) {
      std::printf("not shown in the portable build, which keeps no ACLs: %s\n", c.what);
      continue;
    }
    if (c.acl_copy_fails && (tracing_is_emulated || !traced_run::can_set_result)) {
      std::printf("not shown here, no system call can be made to fail here: %s\n", c.what);
      continue;
    }
    clear_work();
    fs::create_directory("folder");
    write_file("folder/pic.raw", source_bytes);
    write_file("folder/pic.OUT", "old result");
    if (is_root()) {
      hand_over_to_plain_user();
    }
    const uid_t user = is_root() ? plain_uid() : geteuid();
    const gid_t group = is_root() ? plain_gid() : getegid();
    const uid_t old_owner = by_root ? other_uid : user;
    const gid_t old_group = c.whose == plain ? group : other_gid;
    // The owner first: a change of owner clears set-user-ID and set-group-ID.
    ASSERT_EQ(chown("folder/pic.OUT", old_owner, old_group), 0);
    ASSERT_EQ(chmod("folder/pic.OUT", c.old_mode), 0);
    if (!c.old_acl.empty() &&
        setxattr("folder/pic.OUT", "system.posix_acl_access", c.old_acl.data(), c.old_acl.size(), 0) != 0) {
      std::printf("not shown here, this system will not set the access ACL (%s): %s\n", std::strerror(errno),
                  c.what);
      continue;
    }
    if (!c.folder_acl.empty() &&
        setxattr("folder", "system.posix_acl_default", c.folder_acl.data(), c.folder_acl.size(), 0) != 0) {
      std::printf("not shown here, this system will not set the default ACL (%s): %s\n", std::strerror(errno),
                  c.what);
      continue;
    }
    ASSERT_EQ(mode_of("folder/pic.OUT"), c.old_mode);

    launch how{{"folder/pic.raw"}, !by_root};
    how.keep_owners = true;
    how.umask = c.umask;
    if (c.acl_copy_fails) {
      how.traced = true;
      const pid_t pid = start(how);
      traced_run run;
      std::string why;
      if (!run.attach(pid, why)) {
        finish(pid);
        std::printf("not shown here, %s: %s\n", why.c_str(), c.what);
        continue;
      }
      ASSERT_TRUE(
          run.fail_call([&run](const syscall_stop &stop) { return sets_the_access_acl(run, stop); }, EIO))
          << "the run gave the new file no ACL; wait status " << run.ended();
      EXPECT_FALSE(run.run_until([](const syscall_stop &) { return false; }));
      const int status = run.ended();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      EXPECT_EQ(read_file("../stdout.txt"), converted("folder/pic.raw", "folder/pic.OUT"));
    } else {
      expect_run(how, converted("folder/pic.raw", "folder/pic.OUT"));
    }
    EXPECT_TRUE(read_file("folder/pic.OUT") == table);
    EXPECT_EQ(mode_of("folder/pic.OUT"), c.mode);
    const struct stat status = status_of("folder/pic.OUT");
    EXPECT_EQ(status.st_uid, old_owner);
    EXPECT_EQ(status.st_gid, c.whose == old_result_of::plain_user_outside_group ? group : old_group);
    EXPECT_EQ(acl_of("folder/pic.OUT"), c.acl_copy_fails ? std::string() : c.old_acl);
    EXPECT_EQ(files(), (std::set<std::string>{"folder", "folder/pic.raw", "folder/pic.OUT"}));
  }
}

TEST_F(result_file_cli, a_new_result_in_a_folder_with_a_default_acl_gets_what_a_new_file_gets) {
  if (portable_build) {
    GTEST_SKIP() << "not shown in the portable build, which keeps no ACLs";
  }
  // Its new files inherit the ACL; the umask does not apply, the mode asked
  // for (0666) narrows the owner, mask and other classes: rw-, rw-, r--.
  const std::string folder_acl = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                            {acl_user, 7, other_uid},
                                            {acl_group_obj, 5, acl_no_id},
                                            {acl_mask, 7, acl_no_id},
                                            {acl_other, 4, acl_no_id}});
  fs::create_directory("folder");
  write_file("folder/pic.raw", source_bytes);
  if (setxattr("folder", "system.posix_acl_default", folder_acl.data(), folder_acl.size(), 0) != 0) {
    GTEST_SKIP() << "no default ACLs on this file system: " << std::strerror(errno);
  }
  const int fd = ::open("folder/new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string new_file_acl = acl_of("folder/new");
  ASSERT_EQ(mode_of("folder/new"), 0664u);
  ASSERT_FALSE(new_file_acl.empty());
  ASSERT_EQ(unlink("folder/new"), 0);

  launch how{{"folder/pic.raw"}, true};
  how.umask = 077;
  expect_run(how, converted("folder/pic.raw", "folder/pic.OUT"));
  EXPECT_TRUE(read_file("folder/pic.OUT") == table);
  EXPECT_EQ(mode_of("folder/pic.OUT"), 0664u);
  EXPECT_EQ(acl_of("folder/pic.OUT"), new_file_acl);
}

TEST_F(result_file_cli, a_tight_descriptor_limit_leaves_nothing_behind) {
#ifdef CART2POLAR_SANITIZED
  // The sanitizers' runtime loops before main when it cannot keep a
  // descriptor of its own above 2.
  GTEST_SKIP() << "the sanitizers' runtime needs more descriptors than the limit leaves";
#endif
#ifdef CART2POLAR_EMULATED
  GTEST_SKIP() << "the emulator needs more descriptors than the limit leaves";
#endif
  // Four descriptors and a standard stream closed: a new file lands on the
  // closed stream's number and cannot be moved above 2, so the run gives up
  // before writing; nothing of it may stay.
  struct case_ {
    int closed;
    bool replacing;
  };
  const case_ cases[] = {
      {STDIN_FILENO, false}, {STDIN_FILENO, true}, {STDOUT_FILENO, false}, {STDOUT_FILENO, true}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::to_string(c.closed) + (c.replacing ? " replacing" : " new result"));
    clear_work();
    write_file("pic.raw", source_bytes);
    if (c.replacing) {
      write_file("pic.OUT", old_result);
    }
    const std::set<std::string> before = files();
    launch how{{"pic.raw"}, true};
    how.closed = {c.closed};
    how.descriptor_limit = 4;
    const int status = finish(start(how));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    if (c.closed != STDOUT_FILENO) {
      EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", "Error creating pic.OUT.\n\n"));
    }
    EXPECT_EQ(files(), before);
    if (c.replacing) {
      EXPECT_TRUE(read_file("pic.OUT") == old_result);
    }
  }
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
    clear_work();
    write_file("pic.raw", source_bytes);
    if (c.replacing) {
      write_file("pic.OUT", old_result);
      ASSERT_EQ(chmod("pic.OUT", 0640), 0);
    }
    launch how{{"pic.raw"}, true};
    how.traced = true;
    how.umask = 022;
    const pid_t pid = start(how);
    traced_run run;
    std::string why;
    if (!run.attach(pid, why)) {
      finish(pid);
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

// What a traced run saw at the step where it was stopped.
struct at_step {
  bool reached = false;
  std::set<std::string> files;      // the work folder's names there
  std::set<std::string> temporary;  // ... of them, temporary files
  bool in_place = false;            // the new table was under the result's name
  int status = 0;                   // the run's wait status at its end
};

class signal_cli : public result_file_cli {
 protected:
  // The source, and an old result when replacing, as each run finds them.
  void prepare(bool replacing) {
    clear_work();
    write_file("pic.raw", source_bytes);
    if (replacing) {
      write_file("pic.OUT", old_result);
    }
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
    launch how{{"pic.raw"}, true};
    how.traced = true;
    const pid_t pid = start(how);
    traced_run run;
    if (!run.attach(pid, why)) {
      finish(pid);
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
};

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
        std::set<std::string> expected{"pic.raw"};
        if (new_table || replacing) {
          expected.insert("pic.OUT");
        }
        EXPECT_EQ(files(), expected);
        if (new_table) {
          EXPECT_TRUE(read_file("pic.OUT") == table) << read_file("pic.OUT").size() << " bytes";
        } else if (replacing) {
          EXPECT_TRUE(read_file("pic.OUT") == old_result) << read_file("pic.OUT").size() << " bytes";
        }
      }
    }
  }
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
    launch how{{"pic.raw"}, true};
    how.traced = true;
    const pid_t pid = start(how);
    traced_run run;
    std::string why;
    if (!run.attach(pid, why)) {
      finish(pid);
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

// The name a call that removes a file was given: unlink's first argument,
// unlinkat's second. Empty for any other call.
std::string name_removed(const traced_run &run, const syscall_stop &stop) {
#ifdef SYS_unlink
  if (stop.number == SYS_unlink) {
    return run.read_name(stop.args[0]);
  }
#endif
  return stop.number == SYS_unlinkat ? run.read_name(stop.args[1]) : std::string();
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
    launch how{{"pic.raw"}, true};
    how.traced = true;
    const pid_t pid = start(how);
    traced_run run;
    std::string why;
    if (!run.attach(pid, why)) {
      finish(pid);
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
    std::set<std::string> expected{"pic.raw"};
    if (c.replacing || c.another_run) {
      expected.insert("pic.OUT");
    }
    EXPECT_EQ(files(), expected);
    if (c.another_run) {
      EXPECT_EQ(read_file("pic.OUT"), others);
    } else if (c.replacing) {
      EXPECT_TRUE(read_file("pic.OUT") == old_result) << read_file("pic.OUT").size() << " bytes";
    }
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

// --- results when the system misbehaves -----------------------------------------
//
// Each case below changes chosen system calls of a traced run, as a failing
// or racing system would: a call is skipped, so that it does nothing and
// gives a chosen error, or made and then given another result; or the test
// changes the folder at the call's entry, as another program would.

// A system call of a traced run at its entry, and where the run stands.
struct call_at {
  const traced_run &run;
  const syscall_stop &stop;
  bool written;  // the table has been written to the temporary file
  std::string name(int argument) const { return run.read_name(stop.args[argument]); }
};

// A change to chosen system calls of a traced run.
struct fault {
  std::function<bool(const call_at &)> at;  // chooses a call at its entry
  bool skip = true;                         // it does nothing
  long long result = -EIO;                  // what it gives
  bool every = false;                       // every call chosen, else the first one only
  std::function<void()> act;                // done at the chosen call's entry, before it runs
  bool changes_result = true;               // else the call gives what it gives
};

// A call made as it is, given result.
fault giving(std::function<bool(const call_at &)> at, long long result) {
  fault f;
  f.at = std::move(at);
  f.skip = false;
  f.result = result;
  return f;
}

// A call skipped, giving result.
fault skipped(std::function<bool(const call_at &)> at, long long result) {
  fault f;
  f.at = std::move(at);
  f.result = result;
  return f;
}

// act done just before the call runs, as it is.
fault before(std::function<bool(const call_at &)> at, std::function<void()> act) {
  fault f;
  f.at = std::move(at);
  f.skip = false;
  f.changes_result = false;
  f.act = std::move(act);
  return f;
}

// The new name of a link or rename, and the call's kind.
bool is_link(const syscall_stop &stop) { return stop.number == SYS_linkat; }
std::string new_name(const call_at &call) {
#ifdef SYS_rename
  if (call.stop.number == SYS_rename) {
    return call.name(1);
  }
#endif
  return call.name(3);  // linkat, renameat, renameat2
}

// Chooses, once the table is written, a link (or a rename) that gives the
// file the name name, or any temporary name for "".
std::function<bool(const call_at &)> naming(bool link, const std::string &name) {
  return [link, name](const call_at &call) {
    if (!call.written || (link ? !is_link(call.stop) : !is_rename(call.stop.number))) {
      return false;
    }
    const std::string given = new_name(call);
    return name.empty() ? given.rfind(".cart2polar-", 0) == 0 : given == name;
  };
}

// Chooses the request for an unnamed file: skipped with -EOPNOTSUPP, it
// makes the run take the way of a named temporary file, as on a file system
// without unnamed files.
fault no_unnamed_files() {
  return skipped(
      [](const call_at &call) {
        return call.stop.number == SYS_openat && (call.stop.args[2] & O_TMPFILE) == O_TMPFILE;
      },
      -EOPNOTSUPP);
}

// renameat2 with flags, skipped as a kernel without it answers.
fault no_renameat2() {
  return skipped(
      [](const call_at &call) { return call.stop.number == SYS_renameat2 && call.stop.args[4] != 0; },
      -ENOSYS);
}

// The fstat of the temporary file once the table is written.
bool is_fstat_of_written_file(const call_at &call) {
  if (!call.written) {
    return false;
  }
#ifdef SYS_fstat
  if (call.stop.number == SYS_fstat) {
    return true;
  }
#endif
#ifdef SYS_newfstatat
  if (call.stop.number == SYS_newfstatat && call.name(1).empty()) {
    return true;
  }
#endif
  return false;
}

class fault_cli : public signal_cli {
 protected:
  // Runs the tool as launched, traced, with these faults; on_entry sees each
  // call at its entry as well. Gives the wait status; why says why the run
  // cannot be traced here.
  int run_with(launch how, const std::vector<fault> &faults, std::string &why,
               const std::function<void(const call_at &)> &on_entry = {}) {
    how.traced = true;
    const pid_t pid = start(how);
    pid_ = pid;
    traced_run run;
    if (!run.attach(pid, why)) {
      return finish(pid);
    }
    std::vector<bool> done(faults.size(), false);
    const fault *pending = nullptr;  // the fault whose call is under way
    bool written = false;
    run.run_until([&](const syscall_stop &stop) {
      if (!stop.entry) {
        written = written || is_step(stop, step::first_write);
        if (pending != nullptr && pending->changes_result) {
          EXPECT_TRUE(run.set_result(pending->result));
        }
        pending = nullptr;
        return false;
      }
      const call_at call{run, stop, written};
      if (on_entry) {
        on_entry(call);
      }
      // Every fault that chooses the call acts on it, in their order.
      for (std::size_t i = 0; i < faults.size(); ++i) {
        if (!done[i] && faults[i].at(call)) {
          done[i] = !faults[i].every;
          if (faults[i].act) {
            faults[i].act();
          }
          if (faults[i].skip) {
            EXPECT_TRUE(run.skip_call());
          }
          if (faults[i].changes_result) {
            pending = &faults[i];
          }
        }
      }
      return false;
    });
    return run.ended();
  }

  // Skips the test where the faults cannot be made here.
  static bool can_make_faults(std::string &why) {
#ifdef CART2POLAR_EMULATED
    why = "the emulator cannot trace the tool";
    return false;
#else
    if (!traced_run::can_set_result) {
      why = "this test does not know how to change a system call on this processor";
      return false;
    }
    return true;
#endif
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

  pid_t pid_ = -1;  // the last traced run's
};

// Limits the stopped run's address space to what it uses now: from here on
// its heap cannot grow, as under a "ulimit -v" just too small. The run must
// be the test's own user's (a root without CAP_SYS_RESOURCE may not limit
// another user's process).
bool limit_memory_to_now(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    unsigned long long kib = 0;
    if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kib) == 1) {
      const struct rlimit now = {kib * 1024, kib * 1024};
      return prlimit(pid, RLIMIT_AS, &now, nullptr) == 0;
    }
  }
  return false;
}

// The C library's allocator keeps no memory to spare at the top of its heap
// for the runs started while this is in scope, so that a heap that cannot
// grow fails the first request past what is in use.
class heap_without_spare_room {
 public:
  heap_without_spare_room() { setenv("GLIBC_TUNABLES", "glibc.malloc.top_pad=0", 1); }
  heap_without_spare_room(const heap_without_spare_room &) = delete;
  heap_without_spare_room &operator=(const heap_without_spare_room &) = delete;
  ~heap_without_spare_room() { unsetenv("GLIBC_TUNABLES"); }
};

#define SKIP_WHERE_FAULTS_CANNOT_BE_MADE() \
  do {                                     \
    std::string cannot;                    \
    if (!can_make_faults(cannot)) {        \
      GTEST_SKIP() << cannot;              \
    }                                      \
  } while (false)

const std::string writing_failed = "Writing pic.OUT: Error writing pic.OUT.\n\n";

TEST_F(fault_cli, a_file_put_under_the_name_after_the_checks_is_left_as_it_is) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // The name is free when the run looks at it; another program or user puts
  // a file there just before the table is given the name. That file is left
  // exactly as it is, and the run fails to write.
  struct intruder {
    const char *what;
    std::function<void()> make;
  };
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
      struct stat before_run {};
      bool made = false;
      std::vector<fault> faults = {before(naming(w.link, "pic.OUT"), [&] {
        i.make();
        made = lstat("pic.OUT", &before_run) == 0;
      })};
      faults.insert(faults.end(), w.faults.begin(), w.faults.end());
      std::string why;
      const int status = run_with({{"pic.raw"}, true}, faults, why);
      if (!why.empty()) {
        GTEST_SKIP() << why;
      }
      ASSERT_TRUE(made) << "the run never gave the table its name";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", writing_failed));
      struct stat after {};
      ASSERT_EQ(lstat("pic.OUT", &after), 0);
      EXPECT_EQ(after.st_ino, before_run.st_ino);
      EXPECT_EQ(after.st_mode, before_run.st_mode);
      if (S_ISREG(after.st_mode)) {
        EXPECT_FALSE(read_file("pic.OUT") == table);
      }
      EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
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
    const bool result_there = c.in_place || c.replacing;
    const std::set<std::string> expected =
        result_there ? std::set<std::string>{"pic.raw", "pic.OUT"} : std::set<std::string>{"pic.raw"};
    EXPECT_EQ(files(), expected);
    if (result_there) {
      EXPECT_TRUE(read_file("pic.OUT") == (c.in_place ? table : old_result)) << read_file("pic.OUT").size();
    }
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
  const auto calls = [](long number) {
    return [number](const call_at &call) { return call.written && call.stop.number == number; };
  };
  struct case_ {
    const char *what;
    bool with_acl;
    std::vector<fault> faults;
  };
  const std::vector<case_> cases = {
      {"the mode cannot be set", false, {skipped(calls(SYS_fchmod), -EPERM)}},
      {"the file cannot be looked at", false, {skipped(is_fstat_of_written_file, -EIO)}},
      {"the ACL cannot be set, nor the mode",
       true,
       {skipped(calls(SYS_fsetxattr), -EIO), skipped(calls(SYS_fchmod), -EPERM)}},
      {"the mode cannot be set, the ACL is", true, {skipped(calls(SYS_fchmod), -EPERM)}},
      {"named: the mode cannot be set", false, {no_unnamed_files(), skipped(calls(SYS_fchmod), -EPERM)}},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    prepare(true);
    ASSERT_EQ(chmod("pic.OUT", 0640), 0);
    if (c.with_acl &&
        setxattr("pic.OUT", "system.posix_acl_access", old_acl.data(), old_acl.size(), 0) != 0) {
      std::printf("not shown here, no access ACLs on this file system: %s\n", c.what);
      continue;
    }
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, c.faults, why);
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
    const struct stat now = status_of("pic.OUT");
    if (read_file("../stdout.txt") == refused("pic.raw", writing_failed)) {
      EXPECT_TRUE(read_file("pic.OUT") == old_result);
      EXPECT_EQ(now.st_mode & 07777, 0640u);
      continue;
    }
    // Written after all: no class may read what it could not before.
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(now.st_mode & 07777 & ~0640u, 0u) << std::oct << (now.st_mode & 07777);
  }
}

TEST_F(fault_cli, a_signal_mask_that_cannot_be_set_writes_no_named_file) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // A filter of system calls refuses to set the mask: a named temporary file
  // would be left by a signal, so none is made.
  const bool unnamed = unnamed_files_here();
  const auto blocking = [](const call_at &call) {
    return call.stop.number == SYS_rt_sigprocmask && call.stop.args[0] == SIG_BLOCK;
  };
  struct case_ {
    const char *what;
    bool replacing;
    bool named;
  };
  const case_ cases[] = {
      {"replace", true, false}, {"named new result", false, true}, {"named replace", true, true}};
  for (const case_ &c : cases) {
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
    const std::set<std::string> expected =
        c.replacing ? std::set<std::string>{"pic.raw", "pic.OUT"} : std::set<std::string>{"pic.raw"};
    EXPECT_EQ(files(), expected);
    if (c.replacing) {
      EXPECT_TRUE(read_file("pic.OUT") == old_result);
    }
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

TEST_F(fault_cli, temporary_names_taken_in_advance_cost_nothing) {
  SKIP_WHERE_FAULTS_CANNOT_BE_MADE();
  // Another user made every name ".cart2polar-PID-N.tmp" of this run's
  // process number, as in a shared folder, before the run began.
  struct case_ {
    const char *what;
    bool replacing;
    bool named;
  };
  const case_ cases[] = {
      {"replace", true, false}, {"named new result", false, true}, {"named replace", true, true}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c.replacing);
    std::set<std::string> decoys;
    bool made = false;
    std::string used;  // the temporary name the run took
    const auto decoy_names = [&] {
      for (int n = 0; n < 100; ++n) {
        const std::string name = ".cart2polar-" + std::to_string(pid_) + "-" + std::to_string(n) + ".tmp";
        write_file(name, "another user's");
        decoys.insert(name);
      }
    };
    std::vector<fault> faults;
    if (c.named) {
      faults.push_back(no_unnamed_files());
    }
    std::string why;
    const int status = run_with({{"pic.raw"}, true}, faults, why, [&](const call_at &call) {
      if (!made) {
        decoy_names();
        made = true;
      }
      if (makes_a_file(call.stop) && (call.stop.args[2] & O_CREAT) != 0) {
        used = call.name(1);
      } else if (is_link(call.stop) && used.empty()) {
        used = new_name(call);
      }
    });
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_TRUE(is_tempname_of(pid_, used)) << used;
    std::set<std::string> expected = decoys;
    expected.insert({"pic.raw", "pic.OUT"});
    EXPECT_EQ(files(), expected);
    for (const std::string &name : decoys) {
      EXPECT_EQ(read_file(name), "another user's") << name;
    }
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
  // Nothing the run does from there needs memory. A long name makes any message it would build then
  // larger than what the heap has to spare.
  const std::string folder = make_deep_folder(14);
  const std::string argument = folder + "pic.raw";
  const std::string outname = folder + "pic.OUT";
  struct case_ {
    const char *what;
    bool replacing;
    bool named;
  };
  const case_ cases[] = {{"new result", false, false},
                         {"replace", true, false},
                         {"named new result", false, true},
                         {"named replace", true, true}};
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
    EXPECT_TRUE(read_file("../stdout.txt") == converted(argument, outname))
        << read_file("../stdout.txt").size();
    EXPECT_TRUE(read_file(outname) == table);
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

TEST_F(result_file_cli, a_descriptor_limit_with_none_to_spare_keeps_a_finished_table) {
#ifdef CART2POLAR_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs more descriptors than the limit leaves";
#endif
#ifdef CART2POLAR_EMULATED
  GTEST_SKIP() << "the emulator needs more descriptors than the limit leaves";
#endif
  // Five descriptors: the console's three, the folder and the temporary
  // file. None is left to learn of late write failures by closing a copy.
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replace" : "new result");
    clear_work();
    write_file("pic.raw", source_bytes);
    if (replacing) {
      write_file("pic.OUT", old_result);
    }
    launch how{{"pic.raw"}, true};
    how.descriptor_limit = 5;
    expect_run(how, converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
  }
}

TEST_F(result_file_cli, the_old_acl_is_read_beside_a_folder_name_near_the_path_limit) {
  if (portable_build) {
    GTEST_SKIP() << "not shown in the portable build, which keeps no ACLs";
  }
  // The argument is 4,094 bytes: the result's whole name is 4,096, one past
  // what the system takes as a path; every name the run uses in its folder
  // is short.
  std::string folder;
  for (int i = 0; i < 16; ++i) {
    folder += std::string(250, static_cast<char>('a' + i)) + "/";
  }
  folder += std::string(4091 - folder.size() - 1, 'q') + "/";
  ASSERT_EQ(folder.size(), 4091u);
  fs::create_directories(folder);
  const std::string argument = folder + "x.r";
  const std::string outname = folder + "x.OUT";
  ASSERT_EQ(outname.size(), 4096u);
  write_file(argument, source_bytes);
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  write_file("x.OUT", old_result);
  ASSERT_EQ(chmod("x.OUT", 0640), 0);
  const std::string acl = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                     {acl_user, 4, other_uid},
                                     {acl_group_obj, 4, acl_no_id},
                                     {acl_mask, 4, acl_no_id},
                                     {acl_other, 0, acl_no_id}});
  const bool has_acls = setxattr("x.OUT", "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  // The whole names are too long to be handed over to the plain user by.
  if (is_root()) {
    ASSERT_EQ(chown(".", plain_uid(), plain_gid()), 0);
    ASSERT_EQ(chown("x.OUT", plain_uid(), plain_gid()), 0);
  }
  fs::current_path(here);
  if (!has_acls) {
    GTEST_SKIP() << "no access ACLs on this file system: " << std::strerror(errno);
  }

  launch how{{argument}, true};
  how.keep_owners = true;
  const int status = finish(start(how));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string out = read_file("../stdout.txt");
  EXPECT_TRUE(out == converted(argument, outname))
      << out.substr(out.size() - std::min<std::size_t>(out.size(), 60));
  fs::current_path(folder);
  EXPECT_TRUE(read_file("x.OUT") == table);
  EXPECT_EQ(mode_of("x.OUT"), 0640u);
  EXPECT_EQ(acl_of("x.OUT"), acl);
  fs::current_path(here);
}

TEST_F(result_file_cli, a_fifo_as_source_waits_for_its_writer) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  // As cat does: the open waits until a writer comes, and the run converts
  // what it writes. (An open that did not wait would read nothing, and make
  // a table of zeros.)
  const std::string syscall_file = "/proc/self/syscall";
  if (access(syscall_file.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no /proc here to see where the run waits";
  }
  ASSERT_EQ(mkfifo("pic.raw", 0666), 0);
  if (is_root()) {
    ASSERT_EQ(chown("pic.raw", plain_uid(), plain_gid()), 0);
  }
  const pid_t pid = start({{"pic.raw"}, true});
  // Waits, without timing anything, until the run sleeps in its open of the
  // FIFO; a run that does not wait there ends instead.
  const std::string prefix = std::to_string(SYS_openat) + " ";
  bool waiting = false;
  bool unseen = false;  // where the run waits cannot be read here
  int status = 0;
  while (!waiting && !unseen && waitpid(pid, &status, WNOHANG) == 0) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t state = line.rfind(')');
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    std::string now;
    std::getline(call, now);
    unseen = now.empty();
    waiting = state != std::string::npos && line.compare(state, 4, ") S ") == 0 && now.rfind(prefix, 0) == 0;
    if (!waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!unseen) {
    ASSERT_TRUE(waiting) << "the run ended without waiting for a writer; wait status " << status;
  }
  {
    std::ofstream writer("pic.raw", std::ios::binary);
    writer.write(source_bytes.data(), static_cast<std::streamsize>(source_bytes.size()));
  }
  status = finish(pid);
  if (unseen) {
    GTEST_SKIP() << "where a run waits cannot be read here (/proc/PID/syscall)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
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

}  // namespace
}  // namespace cart2polar
