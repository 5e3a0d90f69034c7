// SPDX-License-Identifier: MIT
// The portable POSIX calls behind the seam (posix/platform.h), which other
// systems take (BSD, macOS ...), and which a build on Linux takes when it
// asks for them, so that they are compiled and tested there too. There are
// no unnamed files, no renames that refuse a taken name or exchange two, and
// no ACLs: the permission bits alone are kept, and a new file gets what the
// umask leaves.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "posix/platform.h"

namespace cart2polar::posix {

int open_folder(const char *name) { return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool look_at(int folder, const char *name, entry &found) { return look_at_plainly(folder, name, found); }

// A device of its own is what a mount point shows.
bool is_mount_point(const entry &old, const entry &folder) { return old.device != folder.device; }

// Root is taken to may: where it may not after all, the rename is refused
// later, with nothing lost.
bool may_act_as_owner_of(const entry &) { return geteuid() == 0; }

bool read_acl(int, const char *, std::string &acl, bool) {
  acl.clear();
  return true;
}

bool can_read_acls_again() { return true; }

bool give_acl(int, const char *, std::size_t, bool &changed) {
  changed = false;
  return true;
}

inherited mode_from_default_acl(int, const std::string &, mode_t &) { return inherited::none; }

bool block_ending_signals(sigset_t &caller) {
  sigset_t held;
  sigfillset(&held);
  sigdelset(&held, SIGTSTP);
  sigdelset(&held, SIGTTIN);
  sigdelset(&held, SIGTTOU);
  return sigprocmask(SIG_BLOCK, &held, &caller) == 0;
}

void restore_signals(const sigset_t &caller) { (void)sigprocmask(SIG_SETMASK, &caller, nullptr); }

bool can_have_unnamed_files() { return false; }

int open_unnamed(int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

bool lacks_unnamed_files(int) { return true; }

int link_unnamed(int, int, const char *) {
  errno = EOPNOTSUPP;
  return -1;
}

int rename_without_replacing(int, const char *, const char *) {
  errno = ENOSYS;
  return -1;
}

int exchange_names(int, const char *, const char *) {
  errno = ENOSYS;
  return -1;
}

}  // namespace cart2polar::posix
