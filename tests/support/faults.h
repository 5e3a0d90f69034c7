// SPDX-License-Identifier: MIT
// A small language for faults put into a traced run of the command (a call
// skipped or given another result, or the folder changed at its entry), the
// engine that puts them in, and the limits a fault case sets on a run's
// memory.
#ifndef CART2POLAR_TESTS_SUPPORT_FAULTS_H
#define CART2POLAR_TESTS_SUPPORT_FAULTS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "trace.h"

namespace cart2polar {

// Each fault case changes chosen system calls of a traced run, as a failing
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
inline fault giving(std::function<bool(const call_at &)> at, long long result) {
  fault f;
  f.at = std::move(at);
  f.skip = false;
  f.result = result;
  return f;
}

// A call skipped, giving result.
inline fault skipped(std::function<bool(const call_at &)> at, long long result) {
  fault f;
  f.at = std::move(at);
  f.result = result;
  return f;
}

// act done just before the call runs, as it is.
inline fault before(std::function<bool(const call_at &)> at, std::function<void()> act) {
  fault f;
  f.at = std::move(at);
  f.skip = false;
  f.changes_result = false;
  f.act = std::move(act);
  return f;
}

// The new name of a link or rename, and the call's kind.
inline bool is_link(const syscall_stop &stop) { return stop.number == SYS_linkat; }
inline std::string new_name(const call_at &call) {
#ifdef SYS_rename
  if (call.stop.number == SYS_rename) {
    return call.name(1);
  }
#endif
  return call.name(3);  // linkat, renameat, renameat2
}

// Chooses, once the table is written, a link (or a rename) that gives the
// file the name name, or any temporary name for "".
inline std::function<bool(const call_at &)> naming(bool link, const std::string &name) {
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
inline fault no_unnamed_files() {
  return skipped(
      [](const call_at &call) {
        return call.stop.number == SYS_openat && (call.stop.args[2] & O_TMPFILE) == O_TMPFILE;
      },
      -EOPNOTSUPP);
}

// renameat2 with flags, skipped as a kernel without it answers (ENOSYS), or
// a file system that cannot take the flags (EINVAL).
inline fault no_renameat2(int error = ENOSYS) {
  return skipped(
      [](const call_at &call) { return call.stop.number == SYS_renameat2 && call.stop.args[4] != 0; },
      -error);
}

// The fstat of the temporary file once the table is written.
inline bool is_fstat_of_written_file(const call_at &call) {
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

// Follows the run pid, started with launch::traced, to its end with these
// faults; on_entry sees each call at its entry as well. Gives the wait
// status; why says why the run cannot be traced here.
inline int trace_with_faults(pid_t pid, const std::vector<fault> &faults, std::string &why,
                             const std::function<void(const call_at &)> &on_entry = {}) {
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

// Whether the faults can be made here; why says why not.
inline bool can_make_faults(std::string &why) {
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

// Limits the stopped run's address space to what it uses now: from here on
// its heap cannot grow, as under a "ulimit -v" just too small. The run must
// be the test's own user's (a root without CAP_SYS_RESOURCE may not limit
// another user's process).
inline bool limit_memory_to_now(pid_t pid) {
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

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_SUPPORT_FAULTS_H
