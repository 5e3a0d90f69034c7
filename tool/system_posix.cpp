// SPDX-License-Identifier: MIT
// The command's system calls on Linux and other POSIX systems: the console,
// block reads, and results that appear under their name whole or not at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>

#include "outname.h"
#include "system.h"

namespace cart2polar {
namespace {

// A signal mask as the system call takes it. On Linux it is the kernel's own,
// one bit a signal in words of the machine: the C library's keeps two
// signals of its own out of every mask it sets, though they end a process
// like any other.
#ifdef __linux__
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

struct result_state {
  std::string name;        // the result's name within its folder
  std::string tempname;    // a temporary file's name within the folder, while it has one
  int folder = -1;         // the result's folder: every name is taken relative to it
  int fd = -1;             // the temporary file until it is put in place
  bool anonymous = false;  // the temporary file has no name until it is put in place
  bool replaces = false;   // something stood under the result's name
  bool keeps = false;      // ... a regular file, whose attributes `old` holds
  kept_attributes old;
  mode_t new_mode = 0;  // a new file's mode, given to a named temporary file once written

  // Signals that would end the process are held back while a temporary file
  // has a name, and act once it is renamed or removed.
  bool holding_signals = false;
  signal_mask caller_mask{};  // the signal mask to go back to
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
#ifdef __linux__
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

void hold_signals(result_state &state) {
  if (state.holding_signals) {
    return;
  }
  const signal_mask held = held_signals();
  state.holding_signals = set_signal_mask(SIG_BLOCK, &held, &state.caller_mask) == 0;
}

void release_signals(result_state &state) {
  if (state.holding_signals) {
    state.holding_signals = false;
    set_signal_mask(SIG_SETMASK, &state.caller_mask, nullptr);
  }
}

// --- what the system will refuse, found before anything is written ------------

// The folder only has to be searched and written, as for any file created in
// it, not read.
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr mode_t new_file_mode = 0666;  // narrowed by the umask, as for any new file
constexpr mode_t private_mode = 0600;   // a named temporary file's until it is written
constexpr mode_t kept_mode_bits = 07777 & ~(S_ISUID | S_ISGID);
constexpr mode_t group_bits = 0070;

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
#ifdef __linux__
  // statx says, without opening the file, what FS_IOC_GETFLAGS would: a file
  // the caller may not read is looked at all the same.
  struct statx status;
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(folder, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, &status) != 0) {
    return false;
  }
  found.mode = status.stx_mode;
  found.owner = status.stx_uid;
  found.group = status.stx_gid;
  found.locked = (status.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
  found.mount_root = (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
  struct stat status;
  if (name[0] == '\0' ? fstat(folder, &status) != 0
                      : fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  found.mode = status.st_mode;
  found.owner = status.st_uid;
  found.group = status.st_gid;
  found.device = status.st_dev;
#endif
  return true;
}

// Whether id appears inside the user namespace's map (/proc/self/uid_map or
// gid_map). A file whose owner is not mapped shows the overflow ID, and no
// capability of the namespace applies to it.
#ifdef __linux__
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
// of a user namespace over a file from outside) may not.
bool may_act_as_owner_of(const entry &file) {
#ifdef __linux__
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
#ifdef __linux__
  static_cast<void>(folder);
  return old.mount_root;
#else
  return old.device != folder.device;
#endif
}

// --- the attributes a replace keeps ------------------------------------------

#ifdef __linux__
constexpr const char *acl_name = "system.posix_acl_access";
constexpr const char *default_acl_name = "system.posix_acl_default";

// Reads an ACL (by default the access ACL) of the file at path. Gives false
// when whether it has one cannot be told.
bool read_acl(const std::string &path, std::string &acl, const char *name = acl_name) {
  acl.assign(256, '\0');
  for (;;) {
    const ssize_t size = lgetxattr(path.c_str(), name, acl.data(), acl.size());
    if (size >= 0) {
      acl.resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno == ENODATA || errno == ENOTSUP) {
      acl.clear();
      return true;
    }
    const ssize_t needed = errno == ERANGE ? lgetxattr(path.c_str(), name, nullptr, 0) : -1;
    if (needed < 0) {
      acl.clear();
      return false;
    }
    acl.assign(static_cast<std::size_t>(needed), '\0');
  }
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
bool read_acl(const std::string &, std::string &acl, const char * = nullptr) {
  acl.clear();
  return true;
}
bool mode_from_default_acl(const std::string &, mode_t &) { return false; }
bool keep_acl(int, const kept_attributes &, bool &changed) {
  changed = false;
  return true;
}
#endif

// Gives the new file the old one's group, ACL, permission bits and owner,
// each where the caller may. What cannot be kept is never widened: without
// the old group or the old ACL the group is given no access at all. The owner
// comes last, once everything that needs the file's owner is done. Handed to
// the old file's owner, the new file stays removable by this run should the
// rename fail after all: create() went on only where this run may rename
// over (and so remove) a file of that owner. Gives false when the file stays
// the caller's, as any new file would be.
bool keep_attributes(int fd, const kept_attributes &old) {
  struct stat now;
  if (fstat(fd, &now) != 0) {
    return false;
  }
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
  if (regrouped || acl_changed || (now.st_mode & 07777) != mode) {
    (void)fchmod(fd, mode);
  }
  return now.st_uid == old.owner || fchown(fd, old.owner, static_cast<gid_t>(-1)) == 0;
}

// --- temporary names ------------------------------------------------------------

// Gives a temporary file a name in the folder through make(name), which
// gives false with errno set when it fails; only EEXIST moves on to the next
// name. The name is recorded only once it is this run's.
template <typename Make>
bool take_tempname(result_state &state, Make make) {
  return cart2polar::take_tempname(static_cast<unsigned long>(getpid()), [&](std::string tempname) {
    if (make(tempname)) {
      state.tempname = std::move(tempname);
      return name_try::made;
    }
    return errno == EEXIST ? name_try::taken : name_try::failed;
  });
}

// A new file under a temporary name, readable by nobody else until it is
// written. Should it land on descriptor 0 to 2 and no other be free, the
// name is removed at once: it is this run's, made a moment ago.
bool make_named_temporary(result_state &state) {
  return take_tempname(state, [&state](const std::string &tempname) {
    const int fd = openat(state.folder, tempname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          private_mode);
    if (fd < 0) {
      return false;
    }
    state.fd = safer(fd);
    if (state.fd < 0) {
      const int saved = errno;
      (void)unlinkat(state.folder, tempname.c_str(), 0);
      errno = saved;
      return false;
    }
    return true;
  });
}

#ifdef O_TMPFILE
// An unnamed file vanishes with the process however it ends. It is given a
// name through /proc, which any user may do, unlike linkat(AT_EMPTY_PATH).
bool can_name_anonymous_files() { return access("/proc/self/fd", X_OK) == 0; }

int link_anonymous(int fd, int folder, const std::string &name) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, path.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

// What open(O_TMPFILE) says where the file system or the kernel has no
// unnamed files; any other failure is the folder's and final.
bool lacks_anonymous_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }
#endif

// A failing close can be the first report of a failed write (NFS writes
// back on close). Closing a copy of the descriptor asks for that report while
// the file is still unnamed, without giving up the descriptor itself.
bool written_back(int fd) {
  const int copy = dup(fd);
  return copy >= 0 && ::close(copy) == 0;
}

}  // namespace

// The platform's states of the two files, private to this file.
struct source_file::state : source_state {};
struct result_file::state : result_state {};

source_file::source_file() {
  static_assert(sizeof(state) <= sizeof room_ && alignof(state) <= alignof(decltype(room_)),
                "room for the state");
  new (room_.bytes) state;
}

source_file::~source_file() {
  close();
  own().~state();
}

source_file::state &source_file::own() { return *std::launder(reinterpret_cast<state *>(room_.bytes)); }

result_file::result_file() {
  static_assert(sizeof(state) <= sizeof room_ && alignof(state) <= alignof(decltype(room_)),
                "room for the state");
  new (room_.bytes) state;
}

result_file::~result_file() {
  discard();
  own().~state();
}

result_file::state &result_file::own() { return *std::launder(reinterpret_cast<state *>(room_.bytes)); }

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
  const std::size_t split = folder_length(outname);
  own().name = outname.substr(split);
  const std::string folder_name = split == 0 ? std::string(".") : outname.substr(0, split);

  // Working relative to the folder keeps the temporary file's name as short
  // as it is, whatever the length of the folder's.
  own().folder = safer(::open(folder_name.c_str(), folder_flags));
  entry folder;
  if (own().folder < 0 || !look_at(own().folder, "", folder) || folder.locked) {
    return false;  // in an append-only or immutable folder nothing could be renamed or removed
  }

  // 1. Look at the name itself, not at what a symbolic link there points to:
  //    a link is replaced, like any other file.
  entry old;
  if (look_at(own().folder, own().name.c_str(), old)) {
    if (!is_replaceable(old) || is_mount_point(old, folder) || old.locked) {
      return false;  // a folder, a FIFO, a socket, a device, a mount point ...
    }
    // What opening the file for writing would refuse is refused here too:
    // a write-protected file, one on a read-only file system.
    if (S_ISREG(old.mode) && faccessat(own().folder, own().name.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
    if (!may_take_over(folder, old)) {
      return false;
    }
    own().replaces = true;
    own().keeps = S_ISREG(old.mode);
    if (own().keeps) {
      own().old.mode = old.mode;
      own().old.owner = old.owner;
      own().old.group = old.group;
      own().old.acl_known = read_acl(outname, own().old.acl);
    }
  } else if (errno != ENOENT) {
    return false;  // a name too long, a loop of links, a file used as a folder ...
  }

  // 2. The temporary file, unnamed where the system allows it.
#ifdef O_TMPFILE
  if (can_name_anonymous_files()) {
    const int fd = openat(own().folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, new_file_mode);
    if (fd >= 0 || !lacks_anonymous_files(errno)) {
      own().fd = safer(fd);
      own().anonymous = own().fd >= 0;
      return own().anonymous;
    }
  }
#endif
  if (!own().keeps) {
    // What a new file would get, created 0666: what the folder's default
    // ACL gives (the file inherits the ACL itself as it is created), or else
    // what the umask leaves, which can only be read by setting it.
    std::string folder_acl;
    if (!read_acl(folder_name, folder_acl, default_acl_name) ||
        !mode_from_default_acl(folder_acl, own().new_mode)) {
      const mode_t mask = umask(0);
      umask(mask);
      own().new_mode = new_file_mode & ~mask;
    }
  }
  hold_signals(own());
  if (!make_named_temporary(own())) {
    release_signals(own());
    return false;
  }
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

bool result_file::put_in_place() {
  if (own().keeps) {
    // What cannot be kept is narrowed instead; neither harms the result.
    (void)keep_attributes(own().fd, own().old);
  } else if (!own().anonymous) {
    (void)fchmod(own().fd, own().new_mode);
  }
#ifdef O_TMPFILE
  if (own().anonymous) {
    // Onto a free name directly: the result appears whole or not at all, and
    // no other name is ever seen. Once it has the name, nothing here removes
    // it again: another run may have replaced it meanwhile.
    if (!own().replaces) {
      if (!written_back(own().fd)) {
        return false;
      }
      if (link_anonymous(own().fd, own().folder, own().name) == 0) {
        (void)close_fd(own().fd);  // written back already
        return true;
      }
      if (errno != EEXIST) {
        return false;
      }
      // Another run put a file there meanwhile: replace it like any other.
    }
    hold_signals(own());
    const bool named = take_tempname(own(), [this](const std::string &tempname) {
      return link_anonymous(own().fd, own().folder, tempname) == 0;
    });
    if (!named) {
      return false;  // discard() lets the held signals act
    }
  }
#endif
  // A failing close can be the first report of a failed write.
  if (!close_fd(own().fd) ||
      renameat(own().folder, own().tempname.c_str(), own().folder, own().name.c_str()) != 0) {
    return false;  // discard() removes the temporary name
  }
  own().tempname.clear();
  release_signals(own());
  return true;
}

void result_file::discard() {
  (void)close_fd(own().fd);
  if (!own().tempname.empty()) {
    // Nothing more can be done about a temporary file that cannot be removed.
    (void)unlinkat(own().folder, own().tempname.c_str(), 0);
    own().tempname.clear();
  }
  release_signals(own());
  (void)close_fd(own().folder);
  own().anonymous = false;
  own().replaces = false;
  own().keeps = false;
  own().old = kept_attributes{};
}

}  // namespace cart2polar
