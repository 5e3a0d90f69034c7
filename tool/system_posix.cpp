// SPDX-License-Identifier: MIT
// The command's system calls on Linux and other POSIX systems: the console,
// block reads, and results that appear under their name whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "outname.h"
#include "system.h"

namespace cart2polar {
namespace {

// Descriptors 0 to 2 belong to the console even while they are closed: a file
// of ours that took one of them would receive the program's messages.
int safer(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

bool close_fd(int &fd) {
  if (fd < 0) {
    return true;
  }
  const int closing = fd;
  fd = -1;
  return ::close(closing) == 0;
}

// --- removing a named temporary file when a signal ends the run -------------
//
// The name is written here before the file gets it and before the handler
// may look at it, so the handler only calls unlinkat() and re-raises.

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGTERM};
int cleanup_folder = -1;
char cleanup_name[64];
volatile std::sig_atomic_t cleanup_armed = 0;

extern "C" void remove_temporary_and_die(int signal) {
  if (cleanup_armed != 0) {
    unlinkat(cleanup_folder, cleanup_name, 0);
  }
  // SA_RESETHAND restored the default action, which ends the process with
  // this signal as soon as the handler returns.
  std::raise(signal);
}

void install_cleanup_handlers() {
  static bool installed = false;
  if (installed) {
    return;
  }
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : cleanup_signals) {
    sigaddset(&action.sa_mask, signal);
  }
  for (const int signal : cleanup_signals) {
    struct sigaction old {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
}

void arm_cleanup(int folder, const std::string &name) {
  install_cleanup_handlers();
  cleanup_folder = folder;
  const std::size_t length = std::min(name.size(), sizeof cleanup_name - 1);
  std::memcpy(cleanup_name, name.data(), length);
  cleanup_name[length] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  cleanup_armed = 1;
}

void disarm_cleanup() { cleanup_armed = 0; }

// --- the result's folder and the file standing under its name ---------------

// The folder only has to be searched and written, as for any file created in
// it, not read.
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr mode_t new_file_mode = 0666;  // narrowed by the umask, as for any new file
constexpr mode_t kept_mode_bits = 07777 & ~(S_ISUID | S_ISGID);

// A sticky folder (such as /tmp) lets only the owner of an entry, or of the
// folder, rename another file over it.
bool may_replace_in(int folder, const struct stat &entry) {
  const uid_t me = geteuid();
  if (me == 0 || entry.st_uid == me) {
    return true;
  }
  struct stat status;
  return fstat(folder, &status) == 0 && ((status.st_mode & S_ISVTX) == 0 || status.st_uid == me);
}

// Gives the new file the old one's owner and group where the caller may set
// them (root always, an owner the groups it belongs to), then its permission
// bits. Neither step failing can harm the result, so neither is reported;
// neither is taken when the new file has them already.
void keep_attributes(int fd, const struct stat &old) {
  struct stat now;
  if (fstat(fd, &now) != 0) {
    return;
  }
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
    (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  // A change of owner may clear bits, so the mode is set after it.
  if ((now.st_mode & 07777) != (old.st_mode & kept_mode_bits) || now.st_uid != old.st_uid ||
      now.st_gid != old.st_gid) {
    (void)fchmod(fd, old.st_mode & kept_mode_bits);
  }
}

// Tries this many temporary names before giving up; each try fails only when
// another file already holds the name.
constexpr int tempname_tries = 100;

#ifdef O_TMPFILE
// An unnamed file vanishes with the process however it ends. It is given a
// name through /proc, which any user may do, unlike linkat(AT_EMPTY_PATH).
bool can_name_anonymous_files() { return access("/proc/self/fd", X_OK) == 0; }

int link_anonymous(int fd, int folder, const std::string &name) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, path.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}
#endif

}  // namespace

void start_process() {
  // Past a file-size limit the write then fails and is reported, instead of
  // the process dying half-way; a console reader that quit costs nothing.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

bool first_argument(int argc, char **argv, std::string &argument) {
  if (argc <= 1) {
    return false;
  }
  argument = argv[1];
  return true;
}

void print(std::string_view text) {
  // Nothing is to be done about a console that cannot be written.
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

bool source_file::open(const std::string &name) {
  close();
  state_.fd = safer(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (state_.fd < 0) {
    return false;
  }
  // A directory may open for reading, but it holds no texture.
  struct stat status;
  if (fstat(state_.fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    close();
    return false;
  }
  return true;
}

bool source_file::read(texture &texture_in) {
  std::size_t filled = 0;
  while (filled < texture_in.size()) {
    const ssize_t got = ::read(state_.fd, texture_in.data() + filled, texture_in.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (got == 0) {
      break;  // a short file
    }
    filled += static_cast<std::size_t>(got);
  }
  std::fill(texture_in.begin() + static_cast<std::ptrdiff_t>(filled), texture_in.end(), std::uint8_t{0});
  return true;
}

void source_file::close() { (void)close_fd(state_.fd); }

bool result_file::create(const std::string &outname) {
  discard();
  const std::size_t split = folder_length(outname);
  state_.name = outname.substr(split);
  const std::string folder_name = split == 0 ? std::string(".") : outname.substr(0, split);

  // Working relative to the folder keeps the temporary file's name as short
  // as it is, whatever the length of the folder's.
  state_.folder = safer(::open(folder_name.c_str(), folder_flags));
  if (state_.folder < 0) {
    return false;
  }

  // 1. Look at the name itself, not at what a symbolic link there points to:
  //    a link is replaced, like any other entry.
  struct stat old;
  if (fstatat(state_.folder, state_.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) {
      return false;
    }
    // What opening the file for writing would refuse is refused here too:
    // a write-protected file, one on a read-only file system.
    if (!S_ISLNK(old.st_mode) && faccessat(state_.folder, state_.name.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
    if (!may_replace_in(state_.folder, old)) {
      return false;
    }
    state_.replaces = true;
  } else if (errno != ENOENT) {
    return false;  // a name too long, a loop of links, a file used as a folder ...
  }

  // 2. The temporary file, unnamed where the system allows it.
#ifdef O_TMPFILE
  if (can_name_anonymous_files()) {
    state_.fd = safer(openat(state_.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, new_file_mode));
    state_.anonymous = state_.fd >= 0;
  }
#endif
  for (int n = 0; state_.fd < 0 && n < tempname_tries; ++n) {
    const std::string tempname = make_tempname(static_cast<unsigned long>(getpid()), n);
    arm_cleanup(state_.folder, tempname);
    state_.fd = safer(
        openat(state_.folder, tempname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode));
    if (state_.fd >= 0) {
      state_.tempname = tempname;
    } else if (errno != EEXIST) {
      disarm_cleanup();
      return false;
    }
  }
  if (state_.fd < 0) {
    disarm_cleanup();
    return false;
  }
  if (state_.replaces && S_ISREG(old.st_mode)) {
    keep_attributes(state_.fd, old);
  }
  return true;
}

bool result_file::write(const texture &texture_out) {
  std::size_t written = 0;
  while (written < texture_out.size()) {
    const ssize_t put = ::write(state_.fd, texture_out.data() + written, texture_out.size() - written);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;  // discard() removes the temporary file
    }
    written += static_cast<std::size_t>(put);
  }
  // A failing close can be the first report of a failed write. An unnamed
  // file stays open until it has a name.
  return state_.anonymous || close_fd(state_.fd);
}

bool result_file::put_in_place() {
#ifdef O_TMPFILE
  if (state_.anonymous) {
    // Onto a free name directly: the result appears whole or not at all, and
    // no other name is ever seen.
    if (!state_.replaces) {
      if (link_anonymous(state_.fd, state_.folder, state_.name) == 0) {
        if (close_fd(state_.fd)) {
          return true;
        }
        (void)unlinkat(state_.folder, state_.name.c_str(), 0);  // ours, put there a moment ago
        return false;
      }
      if (errno != EEXIST) {
        return false;
      }
      // Another run put a file there meanwhile: replace it like any other.
    }
    for (int n = 0; state_.tempname.empty() && n < tempname_tries; ++n) {
      const std::string tempname = make_tempname(static_cast<unsigned long>(getpid()), n);
      arm_cleanup(state_.folder, tempname);
      if (link_anonymous(state_.fd, state_.folder, tempname) == 0) {
        state_.tempname = tempname;
      } else if (errno != EEXIST) {
        disarm_cleanup();
        return false;
      }
    }
    if (state_.tempname.empty() || !close_fd(state_.fd)) {
      return false;  // discard() removes the temporary name
    }
  }
#endif
  if (renameat(state_.folder, state_.tempname.c_str(), state_.folder, state_.name.c_str()) != 0) {
    return false;
  }
  state_.tempname.clear();
  disarm_cleanup();
  return true;
}

void result_file::discard() {
  (void)close_fd(state_.fd);
  if (!state_.tempname.empty()) {
    // Nothing more can be done about a temporary file that cannot be removed.
    (void)unlinkat(state_.folder, state_.tempname.c_str(), 0);
    state_.tempname.clear();
    disarm_cleanup();
  }
  (void)close_fd(state_.folder);
  state_.anonymous = false;
  state_.replaces = false;
}

}  // namespace cart2polar
