// SPDX-License-Identifier: MIT
// The one way the POSIX tests start the cart2polar command: fork and exec,
// with the same guards for every run (a heap that is not zero, no core file,
// no descriptor of the test's, every signal at its default), and what a case
// asks for on top: another user, limits, closed streams, ignored signals,
// namespaces, mounts, a stop at the start for tracing.
#ifndef CART2POLAR_TESTS_SUPPORT_LAUNCH_POSIX_H
#define CART2POLAR_TESTS_SUPPORT_LAUNCH_POSIX_H

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cart2polar {

namespace fs = std::filesystem;

// The unprivileged user the tests run the tool as when they run as root.
inline uid_t plain_uid() {
  const struct passwd *user = getpwnam("nobody");
  return user != nullptr ? user->pw_uid : static_cast<uid_t>(65534);
}

inline gid_t plain_gid() {
  const struct group *group = getgrnam("nogroup");
  if (group == nullptr) {
    group = getgrnam("nobody");
  }
  return group != nullptr ? group->gr_gid : static_cast<gid_t>(65534);
}

constexpr uid_t other_uid = 4242;  // a user that is neither root nor nobody
constexpr gid_t other_gid = 4343;

inline bool is_root() { return geteuid() == 0; }

// How one run of the tool is started.
struct launch {
  launch(std::vector<std::string> words, bool plain_user = false)
      : arguments(std::move(words)), as_plain_user(plain_user) {}

  std::vector<std::string> arguments;
  bool as_plain_user;       // as nobody when the tests run as root
  std::vector<int> closed;  // descriptors closed before the tool starts
  int stdout_fd = -1;       // standard output, when not the scratch folder's stdout.txt
  int stderr_fd = -1;       // standard error, when not the test's own
  mode_t umask = 022;
  rlim_t file_limit = RLIM_INFINITY;        // largest file the tool may write
  rlim_t descriptor_limit = RLIM_INFINITY;  // descriptors the tool may have open
  rlim_t memory_limit = RLIM_INFINITY;      // address space the tool may have (as ulimit -v)
  std::vector<std::string> prefix;          // a command that starts the tool, such as strace
  bool keep_owners = false;                 // else what root made here is handed to the plain user first
  bool traced = false;                      // stops at its start for this test to trace it
  std::vector<int> ignored;                 // signals the tool starts with ignored, as under nohup
  bool without_fowner = false;              // root without CAP_FOWNER
  bool in_user_namespace = false;           // root of a user namespace where only root is mapped
  std::string bind_over_result;             // a file mounted over "pic.OUT" in a mount namespace of the run's
  std::string overlay_options;              // runs in "merged", an overlay with these options, likewise
  bool sanitizer_stands_aside = false;      // a sanitizer build's runtime leaves signals and leaks alone
};

// How a test makes the process that starts the tool. qemu-user makes every
// vfork a fork (it cannot share memory between two emulated processes: the
// child gets a copy, and may do all a forked child does). It is taken there
// because the C library's fork, which runs steps of its own in the child,
// never returns in the child of a dynamically linked 32-bit x86 program
// under qemu-i386, as vfork does. A macro, as the child of a vfork may not
// return from the function that made it.
#ifdef CART2POLAR_EMULATED
#define CART2POLAR_FORK() vfork()  // NOLINT(clang-analyzer-security.insecureAPI.vfork)
#else
#define CART2POLAR_FORK() fork()
#endif

// Makes the calling process the root of a new user namespace in which only
// root itself is mapped: it has every capability there, over its own files.
inline bool enter_user_namespace() {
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
inline void reset_signal_dispositions() {
  const unsigned long long zeros[8] = {};
  const std::size_t kernel_mask_size = (NSIG - 1) / 8;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) {
      syscall(SYS_rt_sigaction, signal, zeros, nullptr, kernel_mask_size);
    }
  }
}

// Whether a child of this process can enter a user namespace as above.
inline bool can_enter_user_namespace() {
  const pid_t pid = CART2POLAR_FORK();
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

// What the test made as root becomes the plain user's, as if the user had
// made it.
inline void hand_over_to_plain_user() {
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(".")) {
    struct stat status;
    if (lstat(entry.path().c_str(), &status) == 0 && status.st_uid == 0) {
      ASSERT_EQ(lchown(entry.path().c_str(), plain_uid(), plain_gid()), 0) << entry.path();
    }
  }
}

// Starts tool with the arguments and the settings of how; its standard
// output goes to ../stdout.txt (the scratch folder's, beside the work
// folder) unless said otherwise. Gives the run's process ID.
#if defined(CART2POLAR_EMULATED) && defined(__GNUC__) && !defined(__clang__)
// Under qemu-user the vfork below is a fork: the child's stores never reach
// this frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
#endif
inline pid_t start_tool(const launch &how, const std::string &tool) {
  std::vector<std::string> words = how.prefix;
#ifdef CART2POLAR_TOOL_EMULATOR_WORDS
  // A cross build's tool runs through the emulator that runs the tests.
  std::stringstream emulator(CART2POLAR_TOOL_EMULATOR_WORDS);
  for (std::string word; std::getline(emulator, word, '|');) {
    words.push_back(word);
  }
#endif
  words.push_back(tool);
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
  // A fresh heap block is zero in a short-lived process, so a texel the tool
  // failed to set would pass for a zero it did set. This way glibc's
  // allocator fills every block it hands out with 0xAA instead (tunables the
  // test set are kept; a sanitizer build uses an allocator of its own).
  const char *const given = std::getenv("GLIBC_TUNABLES");
  std::string tunables = given != nullptr && given[0] != '\0' ? std::string(given) + ":" : std::string();
  tunables += "glibc.malloc.perturb=85";
  // The run's environment, made here: nothing is allocated between the
  // fork and the exec.
  std::vector<std::string> environment;
  for (char **variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.rfind("GLIBC_TUNABLES=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0) {
      environment.push_back(entry);
    }
  }
  environment.push_back("GLIBC_TUNABLES=" + tunables);
#ifdef CART2POLAR_SANITIZED
  // The sanitizers' runtime would catch the fault signals the tests send
  // and end the tool with status 1, and cannot look for leaks in a traced
  // process: the tool's own handling of signals is what is tested.
  const char *const sanitizer = std::getenv("ASAN_OPTIONS");
  if (how.sanitizer_stands_aside) {
    environment.emplace_back(
        "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_"
        "abort=0");
  } else if (sanitizer != nullptr) {
    environment.push_back(std::string("ASAN_OPTIONS=") + sanitizer);
  }
#else
  if (const char *const sanitizer = std::getenv("ASAN_OPTIONS")) {
    environment.push_back(std::string("ASAN_OPTIONS=") + sanitizer);
  }
#endif
  std::vector<char *> envp;
  for (std::string &entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  // Signals sent to the child before it has set its dispositions wait
  // until it has.
  sigset_t all;
  sigset_t test_mask;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &test_mask);
  const pid_t pid = CART2POLAR_FORK();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    if (how.stderr_fd >= 0) {
      dup2(how.stderr_fd, STDERR_FILENO);
    }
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
    // Last, as this process itself may use more than the tool may.
    const struct rlimit memory_limit = {how.memory_limit, how.memory_limit};
    if (how.memory_limit != RLIM_INFINITY && setrlimit(RLIMIT_AS, &memory_limit) != 0) {
      _exit(setup_failed);
    }
    if (how.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(trace_refused);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &test_mask, nullptr);
  if (how.stdout_fd < 0) {
    ::close(out);
  }
  return pid;
}
#if defined(CART2POLAR_EMULATED) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Waits for the run; gives its raw wait status.
inline int finish(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_SUPPORT_LAUNCH_POSIX_H
