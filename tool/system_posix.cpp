// SPDX-License-Identifier: MIT
// The command's system calls on Linux and other POSIX systems: the console,
// block reads, and results that appear under their name whole or not at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Linux's own calls (unnamed files, statx, capget, the kernel's signal mask,
// ACLs, renameat2), unless the build asks for the portable POSIX calls alone,
// which other systems take, so that a build on Linux compiles and tests them.
#if defined(__linux__) && !defined(CART2POLAR_PORTABLE_POSIX)
#define CART2POLAR_LINUX_CALLS 1
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1U << 0U)
#endif
#else
#define CART2POLAR_LINUX_CALLS 0
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "outname.h"
#include "system.h"

static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace cart2polar {
namespace {

// A signal mask as the system call takes it. On Linux it is the kernel's own,
// one bit a signal in words of the machine: the C library's keeps two
// signals of its own out of every mask it sets, though they end a process
// like any other.
#if CART2POLAR_LINUX_CALLS
struct signal_mask {
  unsigned long words[(_NSIG - 1) / (8 * sizeof(unsigned long))];
};
#else
using signal_mask = sigset_t;
#endif

struct source_state {
  int fd = -1;
};

// What a regular file under the result's name had, for the new file to keep.
struct kept_attributes {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string acl;         // its access ACL as the system stores it; empty for none
  bool acl_known = false;  // false when whether it has one could not be read
};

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

// --- signals while a temporary file has a name --------------------------------
//
// Every signal that would end the process is blocked from just before a
// temporary file gets a name until that name is renamed or removed. One that
// arrives meanwhile acts the moment the mask is restored, when nothing of
// ours is left under a temporary name. Blocking needs no handler (nothing has
// to be safe to run inside one), cannot remove a name this run did not
// create, and leaves the caller's dispositions alone: what it ignores stays
// ignored. SIGKILL and SIGSTOP cannot be blocked. The stop signals of job
// control are left alone, so that Ctrl+Z still works at once.
#if CART2POLAR_LINUX_CALLS
int set_signal_mask(int how, const signal_mask *mask, signal_mask *old) {
  return static_cast<int>(syscall(SYS_rt_sigprocmask, how, mask, old, sizeof(signal_mask)));
}

signal_mask held_signals() {
  signal_mask held{};
  constexpr unsigned word_bits = 8 * sizeof(unsigned long);
  for (unsigned signal = 1; signal <= 8 * sizeof held; ++signal) {
    if (signal != SIGTSTP && signal != SIGTTIN && signal != SIGTTOU) {
      held.words[(signal - 1) / word_bits] |= 1UL << ((signal - 1) % word_bits);
    }
  }
  return held;
}
#else
int set_signal_mask(int how, const signal_mask *mask, signal_mask *old) {
  return sigprocmask(how, mask, old);
}

signal_mask held_signals() {
  signal_mask held;
  sigfillset(&held);
  sigdelset(&held, SIGTSTP);
  sigdelset(&held, SIGTTIN);
  sigdelset(&held, SIGTTOU);
  return held;
}
#endif

// The signals held for as long as a temporary file has a name: given back
// when released, at the latest when the hold goes out of scope.
class signal_hold {
 public:
  signal_hold() = default;
  signal_hold(const signal_hold &) = delete;
  signal_hold &operator=(const signal_hold &) = delete;
  ~signal_hold() { release(); }

  // Gives false when the system refuses to set the mask (as a filter of
  // system calls may): then no temporary file may be given a name.
  bool hold() {
    if (!holding_) {
      const signal_mask held = held_signals();
      holding_ = set_signal_mask(SIG_BLOCK, &held, &caller_) == 0;
    }
    return holding_;
  }

  void release() {
    if (holding_) {
      holding_ = false;
      (void)set_signal_mask(SIG_SETMASK, &caller_, nullptr);
    }
  }

 private:
  bool holding_ = false;
  signal_mask caller_{};  // the caller's mask, to go back to
};

// --- the state of a result on its way ---------------------------------------------

// How the temporary file is made, decided once in create(); each later step
// reads it.
enum class temporary {
  none,     // there is none (yet, or any more)
  unnamed,  // it has no name until it is put in place, and vanishes with the process
  named,    // it has a temporary name from the start, signals held meanwhile
};

// Which file a name stands for: the temporary file's, taken before a step
// that may report failure though it took effect.
struct file_id {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

struct result_state {
  std::string name;  // the result's name within its folder
  int folder = -1;   // the result's folder: every name is taken relative to it
  int fd = -1;       // the temporary file until it is put in place
  temporary kind = temporary::none;
  bool replaces = false;  // something stood under the result's name
  bool keeps = false;     // ... a regular file, whose attributes `old` holds
  kept_attributes old;
  mode_t new_mode = 0;       // a new file's mode, given to a named temporary file once written
  file_id made;              // the temporary file, once known
  tempname_text tempname{};  // its name within the folder while it has one; empty otherwise
  signal_hold signals;       // held while it has a name

  bool has_tempname() const { return tempname.text[0] != '\0'; }
};

// --- what the system will refuse, found before anything is written ------------

// The folder only has to be searched and written, as for any file created in
// it, not read.
#if CART2POLAR_LINUX_CALLS
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr mode_t new_file_mode = 0666;  // narrowed by the umask, as for any new file
constexpr mode_t private_mode = 0600;   // a named temporary file's until it is written
constexpr mode_t kept_mode_bits = 07777 & ~(S_ISUID | S_ISGID);
constexpr mode_t group_bits = 0070;

// Length of the folder part of a file name, its last '/' included; 0 for a
// name in the current folder. "dir/sub/pic.OUT" gives 8.
std::size_t folder_length(const std::string &name) {
  const std::size_t last = name.rfind('/');
  return last == std::string::npos ? 0 : last + 1;
}

// What is known of a name in the result's folder, or of the folder itself.
struct entry {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;         // where no system call says what is a mount point
  bool locked = false;      // append-only or immutable: it cannot be renamed over or removed
  bool mount_root = false;  // something is mounted on it
};

// Looks at name in folder (the folder itself for ""), not following a link.
bool look_at(int folder, const char *name, entry &found) {
#if CART2POLAR_LINUX_CALLS
  // statx says, without opening the file, what FS_IOC_GETFLAGS would: a file
  // the caller may not read is looked at all the same.
  struct statx extended;
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(folder, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, &extended) == 0) {
    found.mode = extended.stx_mode;
    found.owner = extended.stx_uid;
    found.group = extended.stx_gid;
    found.locked = (extended.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
    found.mount_root = (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
  }
  // A kernel before 4.11 has no statx (the C library then asks fstatat
  // itself); a filter of system calls may refuse it with EPERM instead. The
  // attributes are then unknown, as on kernels before 5.8: what they would
  // have refused here is refused when the result is put in place, with
  // nothing lost.
  if (errno != EPERM && errno != ENOSYS) {
    return false;
  }
#endif
  struct stat status;
  if (name[0] == '\0' ? fstat(folder, &status) != 0
                      : fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  found.mode = status.st_mode;
  found.owner = status.st_uid;
  found.group = status.st_gid;
  found.device = status.st_dev;
  return true;
}

// Whether id appears inside the user namespace's map (/proc/self/uid_map or
// gid_map). A file whose owner is not mapped shows the overflow ID, and no
// capability of the namespace applies to it.
#if CART2POLAR_LINUX_CALLS
bool is_mapped(const char *map, unsigned long id) {
  std::FILE *file = std::fopen(map, "re");
  if (file == nullptr) {
    return true;  // no /proc: nothing says this is not the first namespace
  }
  bool mapped = false;
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  while (!mapped && std::fscanf(file, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    mapped = id >= inside && id - inside < count;
  }
  (void)std::fclose(file);
  return mapped;
}
#endif

// Whether the process may act on a file it does not own as if it did, here
// overriding the sticky bit: it needs CAP_FOWNER, and in a user namespace the
// file's owner and group must be mapped there. A root without it (or the root
// of a user namespace over a file from outside) may not. Without Linux's
// calls, root is taken to may: where it may not after all, the rename is
// refused later, with nothing lost.
bool may_act_as_owner_of(const entry &file) {
#if CART2POLAR_LINUX_CALLS
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0 ||
      ((data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1U) == 0) {
    return false;
  }
  return is_mapped("/proc/self/uid_map", file.owner) && is_mapped("/proc/self/gid_map", file.group);
#else
  static_cast<void>(file);
  return geteuid() == 0;
#endif
}

// Renaming over a name, or removing one, in a sticky folder (such as /tmp)
// is for the owner of the entry or of the folder only, or for one who may act
// as the entry's owner.
bool may_take_over(const entry &folder, const entry &old) {
  if ((folder.mode & S_ISVTX) == 0) {
    return true;
  }
  const uid_t me = geteuid();
  return old.owner == me || folder.owner == me || may_act_as_owner_of(old);
}

// Only regular files and symbolic links are replaced; a FIFO, a socket or a
// device under the name is someone's channel, not an old result.
bool is_replaceable(const entry &old) { return S_ISREG(old.mode) || S_ISLNK(old.mode); }

// Nothing can be renamed over a mount point. Linux says itself what is one
// (since 5.8; on older kernels the rename is refused later, with nothing
// lost): the files of an overlay whose layers lie on different file systems
// show a device other than their folder's without being mounted anywhere.
// Elsewhere a device of its own is what a mount point shows.
bool is_mount_point(const entry &old, const entry &folder) {
#if CART2POLAR_LINUX_CALLS
  static_cast<void>(folder);
  return old.mount_root;
#else
  return old.device != folder.device;
#endif
}

// --- the attributes a replace keeps ------------------------------------------

#if CART2POLAR_LINUX_CALLS
constexpr const char *acl_name = "system.posix_acl_access";
constexpr const char *default_acl_name = "system.posix_acl_default";

// Reads an ACL through get(buffer, size), one of the getxattr calls. Gives
// false when whether there is one cannot be told.
template <typename Get>
bool read_acl(Get get, std::string &acl) {
  acl.assign(256, '\0');
  for (;;) {
    const ssize_t size = get(acl.data(), acl.size());
    if (size >= 0) {
      acl.resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno == ENODATA || errno == ENOTSUP) {
      acl.clear();
      return true;
    }
    const ssize_t needed = errno == ERANGE ? get(nullptr, 0) : -1;
    if (needed < 0) {
      acl.clear();
      return false;
    }
    acl.assign(static_cast<std::size_t>(needed), '\0');
  }
}

// The name through /proc of the folder this run opened: as short as the
// file's own name, whatever the length of the folder's, and the folder
// itself even when another one has taken its name since.
std::string through_folder(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

// The access ACL of name in folder. Where there is no /proc, the file itself
// is opened relative to the folder (which a caller who may not read it
// cannot: its ACL then counts as unknown).
bool read_old_acl(int folder, const std::string &name, std::string &acl) {
  const std::string path = through_folder(folder) + "/" + name;
  if (read_acl(
          [&path](void *bytes, std::size_t size) { return lgetxattr(path.c_str(), acl_name, bytes, size); },
          acl)) {
    return true;
  }
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool known =
      read_acl([fd](void *bytes, std::size_t size) { return fgetxattr(fd, acl_name, bytes, size); }, acl);
  (void)::close(fd);
  return known;
}

// The default ACL of the folder opened as folder under folder_name.
bool read_default_acl(int folder, const std::string &folder_name, std::string &acl) {
  const std::string path = through_folder(folder);
  const auto get = [](const std::string &at) {
    return
        [&at](void *bytes, std::size_t size) { return getxattr(at.c_str(), default_acl_name, bytes, size); };
  };
  return read_acl(get(path), acl) || read_acl(get(folder_name), acl);
}

// Gives the new file the old one's access ACL, or none when it had none
// (a default ACL of the folder may have given it one). Gives false when that
// failed, and the ACL the file has is not the old one. changed tells whether
// the file's ACL, and so perhaps its group bits, was set or removed.
bool keep_acl(int fd, const kept_attributes &old, bool &changed) {
  changed = true;
  if (!old.acl_known) {
    (void)fremovexattr(fd, acl_name);
    return false;
  }
  if (old.acl.empty()) {
    // Asking first spares the common case, a file without one, a change of
    // the inode that removing nothing would still make on some file systems.
    if (fgetxattr(fd, acl_name, nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP)) {
      changed = false;
      return true;
    }
    return fremovexattr(fd, acl_name) == 0 || errno == ENODATA || errno == ENOTSUP;
  }
  return fsetxattr(fd, acl_name, old.acl.data(), old.acl.size(), 0) == 0;
}

// The permission bits a file created with new_file_mode gets in a folder
// whose default ACL is acl (version 2, then entries of tag, permissions and
// ID, little-endian): its owner, group (or mask) and other classes, each
// narrowed by the bits asked for; the umask does not apply. Gives false when
// acl holds no entries.
bool mode_from_default_acl(const std::string &acl, mode_t &mode) {
  constexpr std::size_t header = 4;
  constexpr std::size_t entry_size = 8;
  if (acl.size() <= header || (acl.size() - header) % entry_size != 0) {
    return false;
  }
  const auto byte = [&acl](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(acl[at]));
  };
  unsigned owner = 0;
  unsigned group = 0;
  unsigned other = 0;
  unsigned mask = 0;
  bool has_mask = false;
  for (std::size_t at = header; at < acl.size(); at += entry_size) {
    const unsigned tag = byte(at) | byte(at + 1) << 8U;
    const unsigned permissions = (byte(at + 2) | byte(at + 3) << 8U) & 7U;
    switch (tag) {
      case 0x01:  // the owner
        owner = permissions;
        break;
      case 0x04:  // the owning group
        group = permissions;
        break;
      case 0x10:  // the mask, which the group bits show where there is one
        mask = permissions;
        has_mask = true;
        break;
      case 0x20:  // others
        other = permissions;
        break;
      default:  // named users and groups: inherited as they are
        break;
    }
  }
  mode = static_cast<mode_t>(owner << 6U | (has_mask ? mask : group) << 3U | other) & new_file_mode;
  return true;
}
#else
// Without Linux's calls no ACL is read or set: the permission bits alone are
// kept, and a new file gets what the umask leaves.
bool read_old_acl(int, const std::string &, std::string &acl) {
  acl.clear();
  return true;
}
bool read_default_acl(int, const std::string &, std::string &) { return false; }
bool mode_from_default_acl(const std::string &, mode_t &) { return false; }
bool keep_acl(int, const kept_attributes &, bool &changed) {
  changed = false;
  return true;
}
#endif

// Gives the new file the old one's group, ACL, permission bits and owner,
// each where the caller may, and records which file it is. Never wider: what
// cannot be kept is narrowed instead (without the old group or the old ACL
// the group is given no access at all), and the permission bits, set after
// the group and the ACL, must take: where the file's mode cannot be told or
// made what it must be, it gives false and the file is not put in place. The
// owner comes last, once everything that needs the file's owner is done; a
// file left the caller's, as any new file would be, is no wider. Handed to
// the old file's owner, the new file stays removable by this run should the
// rename fail after all: create() went on only where this run may rename
// over (and so remove) a file of that owner.
bool keep_attributes(int fd, const kept_attributes &old, file_id &made) {
  struct stat now;
  if (fstat(fd, &now) != 0) {
    return false;
  }
  made = {now.st_dev, now.st_ino, true};
  mode_t mode = old.mode & kept_mode_bits;
  const bool regrouped = now.st_gid != old.group;
  if (regrouped && fchown(fd, static_cast<uid_t>(-1), old.group) != 0) {
    mode &= ~group_bits;
  }
  bool acl_changed = false;
  if (!keep_acl(fd, old, acl_changed)) {
    mode &= ~group_bits;
  }
  // After the ACL, which sets the group bits from its mask; a change of group
  // may have cleared set-group-ID. Where neither happened and the bits are
  // right already, setting them again would only change the inode.
  if ((regrouped || acl_changed || (now.st_mode & 07777) != mode) && fchmod(fd, mode) != 0) {
    return false;
  }
  (void)(now.st_uid == old.owner || fchown(fd, old.owner, static_cast<gid_t>(-1)) == 0);
  return true;
}

// --- temporary names ------------------------------------------------------------

// Gives a temporary file a name in the folder through make(name), which
// gives false with errno set when it fails; only EEXIST moves on to the next
// name. The name is recorded only once it is this run's. Allocates nothing.
template <typename Make>
bool take_tempname(result_state &state, Make make) {
  return cart2polar::take_tempname(static_cast<unsigned long>(getpid()), [&](const char *tempname) {
    if (make(tempname)) {
      std::memcpy(state.tempname.text, tempname, std::strlen(tempname) + 1);
      return name_try::made;
    }
    return errno == EEXIST ? name_try::taken : name_try::failed;
  });
}

// A new file under a temporary name, readable by nobody else until it is
// written. Should it land on descriptor 0 to 2 and no other be free, the
// name is removed at once: it is this run's, made a moment ago.
bool make_named_temporary(result_state &state) {
  return take_tempname(state, [&state](const char *tempname) {
    const int fd =
        openat(state.folder, tempname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, private_mode);
    if (fd < 0) {
      return false;
    }
    state.fd = safer(fd);
    if (state.fd < 0) {
      const int saved = errno;
      (void)unlinkat(state.folder, tempname, 0);
      errno = saved;
      return false;
    }
    return true;
  });
}

// Records which file the temporary file is, while its descriptor is open,
// where that is not known yet.
void know_made(result_state &state) {
  struct stat status;
  if (!state.made.known && state.fd >= 0 && fstat(state.fd, &status) == 0) {
    state.made = {status.st_dev, status.st_ino, true};
  }
}

// Whether name in the folder is the temporary file itself: a link or a
// rename that reported failure (a network file system whose reply was lost)
// may have taken effect all the same. Keeps errno.
bool is_ours(result_state &state, const char *name) {
  const int saved = errno;
  know_made(state);
  struct stat status;
  const bool ours = state.made.known && fstatat(state.folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    status.st_dev == state.made.device && status.st_ino == state.made.inode;
  errno = saved;
  return ours;
}

// Renames from to a name that must still be free, as it was when it was
// looked at: a file put there since, by another program or another user, is
// left as it is. Gives 0, or -1 with errno set (EEXIST for a taken name).
int rename_to_free_name(int folder, const char *from, const char *to) {
#if CART2POLAR_LINUX_CALLS
  if (syscall(SYS_renameat2, folder, from, folder, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;  // EINVAL: a file system that cannot; ENOSYS: a kernel before 3.15
  }
#endif
  // A second name refuses a taken name as well; the first is removed then.
  if (linkat(folder, from, folder, to, 0) == 0) {
    (void)unlinkat(folder, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
    return -1;
  }
  // A file system without second names (FAT): the name is looked at once
  // more right before the rename, which is all such a system allows.
  struct stat status;
  if (fstatat(folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return errno == ENOENT ? renameat(folder, from, folder, to) : -1;
}

#if CART2POLAR_LINUX_CALLS && defined(O_TMPFILE)
constexpr bool has_unnamed_files = true;

// An unnamed file vanishes with the process however it ends. It is given a
// name through /proc, which any user may do, unlike linkat(AT_EMPTY_PATH).
bool can_name_unnamed_files() { return access("/proc/self/fd", X_OK) == 0; }

int open_unnamed(int folder) { return openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, new_file_mode); }

// Allocates nothing: it runs while the file exists.
int link_unnamed(int fd, int folder, const char *name) {
  char path[32];
  (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW);
}

// What open(O_TMPFILE) says where the file system or the kernel has no
// unnamed files; any other failure is the folder's and final.
bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }
#else
constexpr bool has_unnamed_files = false;
bool can_name_unnamed_files() { return false; }
int open_unnamed(int) { return -1; }
int link_unnamed(int, int, const char *) { return -1; }
bool lacks_unnamed_files(int) { return true; }
#endif

// A failing close can be the first report of a failed write (NFS writes
// back on close). Closing a copy of the descriptor asks for that report while
// the file is still unnamed, without giving up the descriptor itself. Where
// no descriptor is left for a copy, writing the file back asks for the same
// report, at the cost of waiting for the device.
bool written_back(int fd) {
  const int copy = dup(fd);
  if (copy >= 0) {
    return ::close(copy) == 0;
  }
  return (errno == EMFILE || errno == ENFILE) && fsync(fd) == 0;
}

}  // namespace

// The platform's states of the two files, private to this file.
struct source_file::state : source_state {};
struct result_file::state : result_state {};

source_file::source_file() { room_.make<state>(); }

source_file::~source_file() {
  close();
  room_.destroy<state>();
}

source_file::state &source_file::own() { return room_.get<state>(); }

result_file::result_file() { room_.make<state>(); }

result_file::~result_file() {
  discard();
  room_.destroy<state>();
}

result_file::state &result_file::own() { return room_.get<state>(); }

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
  own().fd = safer(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (own().fd < 0) {
    return false;
  }
  // A directory may open for reading, but it holds no texture.
  struct stat status;
  if (fstat(own().fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    close();
    return false;
  }
  return true;
}

bool source_file::read(texture &texture_in) {
  std::size_t filled = 0;
  while (filled < texture_in.size()) {
    const ssize_t got = ::read(own().fd, texture_in.data() + filled, texture_in.size() - filled);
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

void source_file::close() { (void)close_fd(own().fd); }

bool result_file::create(const std::string &outname) {
  discard();
  result_state &state = own();
  const std::size_t split = folder_length(outname);
  state.name = outname.substr(split);
  const std::string folder_name = split == 0 ? std::string(".") : outname.substr(0, split);

  // Working relative to the folder keeps the temporary file's name as short
  // as it is, whatever the length of the folder's.
  state.folder = safer(::open(folder_name.c_str(), folder_flags));
  entry folder;
  if (state.folder < 0 || !look_at(state.folder, "", folder) || folder.locked) {
    return false;  // in an append-only or immutable folder nothing could be renamed or removed
  }

  // 1. Look at the name itself, not at what a symbolic link there points to:
  //    a link is replaced, like any other file.
  entry old;
  if (look_at(state.folder, state.name.c_str(), old)) {
    if (!is_replaceable(old) || is_mount_point(old, folder) || old.locked) {
      return false;  // a folder, a FIFO, a socket, a device, a mount point ...
    }
    // What opening the file for writing would refuse is refused here too:
    // a write-protected file, one on a read-only file system.
    if (S_ISREG(old.mode) && faccessat(state.folder, state.name.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
    if (!may_take_over(folder, old)) {
      return false;
    }
    state.replaces = true;
    state.keeps = S_ISREG(old.mode);
    if (state.keeps) {
      state.old.mode = old.mode;
      state.old.owner = old.owner;
      state.old.group = old.group;
      state.old.acl_known = read_old_acl(state.folder, state.name, state.old.acl);
    }
  } else if (errno != ENOENT) {
    return false;  // a name too long, a loop of links, a file used as a folder ...
  }

  // 2. The temporary file, unnamed where the system allows it. Which of the
  //    two it is is decided here, once.
  if (has_unnamed_files && can_name_unnamed_files()) {
    const int fd = open_unnamed(state.folder);
    if (fd >= 0 || !lacks_unnamed_files(errno)) {
      state.fd = safer(fd);
      state.kind = state.fd >= 0 ? temporary::unnamed : temporary::none;
      return state.kind == temporary::unnamed;
    }
  }
  if (!state.keeps) {
    // What a new file would get, created 0666: what the folder's default
    // ACL gives (the file inherits the ACL itself as it is created), or else
    // what the umask leaves, which can only be read by setting it.
    std::string folder_acl;
    if (!read_default_acl(state.folder, folder_name, folder_acl) ||
        !mode_from_default_acl(folder_acl, state.new_mode)) {
      const mode_t mask = umask(0);
      umask(mask);
      state.new_mode = new_file_mode & ~mask;
    }
  }
  // A named file is never left unprotected: where signals cannot be held,
  // nothing is written.
  if (!state.signals.hold() || !make_named_temporary(state)) {
    state.signals.release();
    return false;
  }
  state.kind = temporary::named;
  return true;
}

bool result_file::write(const texture &texture_out) {
  std::size_t written = 0;
  while (written < texture_out.size()) {
    const ssize_t put = ::write(own().fd, texture_out.data() + written, texture_out.size() - written);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;  // discard() removes the temporary file
    }
    written += static_cast<std::size_t>(put);
  }
  return true;
}

// Nothing here allocates: the temporary file exists throughout.
bool result_file::put_in_place() {
  result_state &state = own();
  if (state.keeps) {
    if (!keep_attributes(state.fd, state.old, state.made)) {
      return false;  // never wider: discard() removes the file
    }
  } else if (state.kind == temporary::named) {
    // From private to a new file's mode; where that fails it stays private.
    (void)fchmod(state.fd, state.new_mode);
  }
  if (state.kind == temporary::unnamed) {
    if (!state.replaces) {
      // Onto a free name directly: the result appears whole or not at all,
      // and no other name is ever seen. A file put under the name since it
      // was looked at is left as it is. Once it has the name, nothing here
      // removes it again: another run may have replaced it meanwhile.
      if (!written_back(state.fd) || (link_unnamed(state.fd, state.folder, state.name.c_str()) != 0 &&
                                      !is_ours(state, state.name.c_str()))) {
        return false;
      }
      (void)close_fd(state.fd);  // written back already
      return true;
    }
    if (!state.signals.hold()) {
      return false;  // a name of its own would be unprotected
    }
    const bool named = take_tempname(state, [&state](const char *tempname) {
      return link_unnamed(state.fd, state.folder, tempname) == 0 || is_ours(state, tempname);
    });
    if (!named) {
      return false;  // discard() lets the held signals act
    }
  }
  // The rename below may report failure though it took effect: which file
  // is ours must be known before its descriptor is closed.
  know_made(state);
  // A failing close can be the first report of a failed write.
  if (!close_fd(state.fd)) {
    return false;  // discard() removes the temporary name
  }
  const char *tempname = state.tempname.text;
  const char *name = state.name.c_str();
  if ((state.replaces ? renameat(state.folder, tempname, state.folder, name)
                      : rename_to_free_name(state.folder, tempname, name)) != 0) {
    if (!is_ours(state, name)) {
      return false;  // discard() removes the temporary name
    }
    if (is_ours(state, tempname)) {
      (void)unlinkat(state.folder, tempname, 0);  // in place under a second name
    }
  }
  state.tempname.text[0] = '\0';
  state.signals.release();
  return true;
}

void result_file::discard() {
  result_state &state = own();
  (void)close_fd(state.fd);
  if (state.has_tempname()) {
    // Nothing more can be done about a temporary file that cannot be removed.
    (void)unlinkat(state.folder, state.tempname.text, 0);
    state.tempname.text[0] = '\0';
  }
  state.signals.release();
  (void)close_fd(state.folder);
  state.kind = temporary::none;
  state.replaces = false;
  state.keeps = false;
  state.old = kept_attributes{};
  state.made = file_id{};
}

}  // namespace cart2polar
