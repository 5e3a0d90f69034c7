// SPDX-License-Identifier: MIT
// Following a run of the command system call by system call (ptrace): stops
// at chosen calls, a call's result changed or the call skipped, names read
// from the run's memory; and the steps of putting a result in place, as the
// system calls that end them.
#ifndef CART2POLAR_TESTS_SUPPORT_TRACE_H
#define CART2POLAR_TESTS_SUPPORT_TRACE_H

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "cart2polar/remap.h"
#include "launch_posix.h"

namespace cart2polar {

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

  // Writes size bytes to address in the stopped run's memory, as a system
  // call that fills a buffer would. Gives false when it cannot.
  bool write_memory(unsigned long long address, const void *bytes, std::size_t size) const {
    const auto *from = static_cast<const unsigned char *>(bytes);
    for (std::size_t done = 0; done < size; done += sizeof(long)) {
      // The address is the traced run's, never dereferenced here.
      void *const at = reinterpret_cast<void *>(  // NOLINT(performance-no-int-to-ptr)
          static_cast<std::uintptr_t>(address + done));
      long word = 0;
      if (size - done < sizeof word) {  // a last part word: what follows it is kept
        errno = 0;
        word = ptrace(PTRACE_PEEKDATA, pid_, at, nullptr);
        if (errno != 0) {
          return false;
        }
      }
      std::memcpy(&word, from + done, std::min(sizeof word, size - done));
      if (ptrace(PTRACE_POKEDATA, pid_, at, reinterpret_cast<void *>(word)) !=
          0) {  // NOLINT(performance-no-int-to-ptr)
        return false;
      }
    }
    return true;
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

inline const char *step_name(step s) {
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

inline bool makes_a_file(const syscall_stop &stop) {
  const unsigned long long flags = stop.args[2];
  return stop.number == SYS_openat && ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE);
}

// Newer ports (riscv64, loongarch64) have only renameat2; the C library
// makes its rename and renameat from it.
inline bool is_rename(long number) {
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
inline bool is_step(const syscall_stop &stop, step s) {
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

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_SUPPORT_TRACE_H
