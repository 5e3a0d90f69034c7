// SPDX-License-Identifier: MIT
// Linux's own calls behind the POSIX seam (posix/platform.h): statx, the
// capabilities of user namespaces, ACLs as extended attributes, the kernel's
// own signal mask, unnamed files named through /proc, and renameat2.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix/platform.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1U << 0U)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1U << 1U)
#endif

namespace cart2polar::posix {
namespace {

constexpr const char *acl_name = "system.posix_acl_access";
constexpr const char *default_acl_name = "system.posix_acl_default";

// Reads an ACL through get(buffer, size), one of the getxattr calls, into
// the room acl has, growing it only where may_grow. Gives false when whether
// there is one cannot be told.
template <typename Get>
bool read_acl_with(Get get, std::string &acl, bool may_grow = true) {
  acl.resize(std::max<std::size_t>(acl.capacity(), may_grow ? 256 : 0));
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
    const ssize_t needed = errno == ERANGE && may_grow ? get(nullptr, 0) : -1;
    if (needed < 0) {
      acl.clear();
      return false;
    }
    acl.resize(static_cast<std::size_t>(needed));
  }
}

// The name through /proc of the folder this run opened: as short as the
// file's own name, whatever the length of the folder's, and the folder
// itself even when another one has taken its name since.
std::string through_folder(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

// Whether this run's descriptors can be reached through /proc, which naming
// an unnamed file and reading an ACL while nothing may allocate both need.
bool has_proc_fds() { return access("/proc/self/fd", X_OK) == 0; }

// The permission bits a file created 0666 gets in a folder whose default ACL
// is acl (version 2, then entries of tag, permissions and ID, little-endian):
// its owner, group (or mask) and other classes, each narrowed by the bits
// asked for; the umask does not apply. Gives false when acl holds no entries.
bool mode_from_acl(const std::string &acl, mode_t &mode) {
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
  mode = static_cast<mode_t>(owner << 6U | (has_mask ? mask : group) << 3U | other) & 0666U;
  return true;
}

// The overflow ID the kernel shows for an owner (or group) that the user
// namespace does not map, from /proc/sys/kernel/overflowuid or overflowgid.
unsigned long overflow_id(const char *file_name) {
  unsigned long id = 65534;  // the kernel's default
  std::FILE *file = std::fopen(file_name, "re");
  if (file != nullptr) {
    if (std::fscanf(file, "%lu", &id) != 1) {
      id = 65534;
    }
    (void)std::fclose(file);
  }
  return id;
}

// Whether id stands for an ID the user namespace maps (/proc/self/uid_map or
// gid_map). A file whose owner is not mapped shows the overflow ID, and no
// capability of the namespace applies to it: where the map is not the whole
// range of IDs (the first namespace's), the overflow ID is taken for such an
// owner, since nothing tells it apart from a mapped owner of that number.
bool is_mapped(const char *map, const char *overflow, unsigned long id) {
  std::FILE *file = std::fopen(map, "re");
  if (file == nullptr) {
    return true;  // no /proc: nothing says this is not the first namespace
  }
  bool mapped = false;
  bool whole = false;
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  while (std::fscanf(file, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    mapped = mapped || (id >= inside && id - inside < count);
    whole = whole || (inside == 0 && outside == 0 && count == 4294967295UL);
  }
  (void)std::fclose(file);
  return mapped && (whole || id != overflow_id(overflow));
}

}  // namespace

// O_PATH: the folder is searched and written, never read.
int open_folder(const char *name) { return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

bool look_at(int folder, const char *name, entry &found) {
  // statx says, without opening the file, what FS_IOC_GETFLAGS would: a file
  // the caller may not read is looked at all the same.
  struct statx extended;
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(folder, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO, &extended) ==
      0) {
    found.mode = extended.stx_mode;
    found.owner = extended.stx_uid;
    found.group = extended.stx_gid;
    found.device = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    found.inode = extended.stx_ino;
    found.locked = (extended.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
    found.mount_root = (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
  }
  // A kernel before 4.11 has no statx (the C library then asks fstatat
  // itself); a filter of system calls may refuse it with EPERM instead. The
  // attributes are then unknown, as on kernels before 5.8: what they would
  // have refused here is refused when the result is put in place, with
  // nothing lost.
  return (errno == EPERM || errno == ENOSYS) && look_at_plainly(folder, name, found);
}

// Linux says itself what is a mount point (since 5.8; on older kernels the
// rename is refused later, with nothing lost): the files of an overlay whose
// layers lie on different file systems show a device other than their
// folder's without being mounted anywhere.
bool is_mount_point(const entry &old, const entry &) { return old.mount_root; }

// It needs CAP_FOWNER, and in a user namespace the file's owner and group
// must be mapped there. A root without it (or the root of a user namespace
// over a file from outside) may not.
bool may_act_as_owner_of(const entry &file) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0 ||
      ((data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1U) == 0) {
    return false;
  }
  return is_mapped("/proc/self/uid_map", "/proc/sys/kernel/overflowuid", file.owner) &&
         is_mapped("/proc/self/gid_map", "/proc/sys/kernel/overflowgid", file.group);
}

// The path through /proc is made in room of its own. Where there is no
// /proc, the file itself is opened relative to the folder (which a caller
// who may not read it cannot: its ACL then counts as unknown).
bool read_acl(int folder, const char *name, std::string &acl, bool again) {
  char path[4096];
  const int length = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", folder, name);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof path &&
      read_acl_with([&path](void *bytes, std::size_t size) { return lgetxattr(path, acl_name, bytes, size); },
                    acl, !again)) {
    return true;
  }
  if (again) {
    return false;
  }
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool known = read_acl_with(
      [fd](void *bytes, std::size_t size) { return fgetxattr(fd, acl_name, bytes, size); }, acl);
  (void)::close(fd);
  return known;
}

bool can_read_acls_again() { return has_proc_fds(); }

bool give_acl(int fd, const char *acl, std::size_t size, bool &changed) {
  changed = true;
  if (size == 0) {
    // Asking first spares the common case, a file without one, a change of
    // the inode that removing nothing would still make on some file systems.
    if (fgetxattr(fd, acl_name, nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP)) {
      changed = false;
      return true;
    }
    return fremovexattr(fd, acl_name) == 0 || errno == ENODATA || errno == ENOTSUP;
  }
  return fsetxattr(fd, acl_name, acl, size, 0) == 0;
}

inherited mode_from_default_acl(int folder, const std::string &folder_name, mode_t &mode) {
  const std::string path = through_folder(folder);
  const auto get = [](const std::string &at) {
    return
        [&at](void *bytes, std::size_t size) { return getxattr(at.c_str(), default_acl_name, bytes, size); };
  };
  std::string acl;
  if (!read_acl_with(get(path), acl) && !read_acl_with(get(folder_name), acl)) {
    return inherited::unknown;
  }
  if (acl.empty()) {
    return inherited::none;
  }
  return mode_from_acl(acl, mode) ? inherited::mode : inherited::unknown;
}

// The kernel's own mask, one bit a signal in words of the machine: the C
// library's keeps two signals of its own out of every mask it sets, though
// they end a process like any other. A sigset_t has room for it.
namespace {
struct kernel_mask {
  unsigned long words[(_NSIG - 1) / (8 * sizeof(unsigned long))];
};
static_assert(sizeof(kernel_mask) <= sizeof(sigset_t), "a sigset_t holds the kernel's mask");

int set_kernel_mask(int how, const kernel_mask *mask, sigset_t *old) {
  return static_cast<int>(syscall(SYS_rt_sigprocmask, how, mask, old, sizeof(kernel_mask)));
}
}  // namespace

bool block_ending_signals(sigset_t &caller) {
  kernel_mask held{};
  constexpr unsigned word_bits = 8 * sizeof(unsigned long);
  for (unsigned signal = 1; signal <= 8 * sizeof held; ++signal) {
    if (signal != SIGTSTP && signal != SIGTTIN && signal != SIGTTOU) {
      held.words[(signal - 1) / word_bits] |= 1UL << ((signal - 1) % word_bits);
    }
  }
  std::memset(&caller, 0, sizeof caller);
  return set_kernel_mask(SIG_BLOCK, &held, &caller) == 0;
}

void restore_signals(const sigset_t &caller) {
  kernel_mask mask{};
  std::memcpy(&mask, &caller, sizeof mask);
  (void)set_kernel_mask(SIG_SETMASK, &mask, nullptr);
}

// An unnamed file vanishes with the process however it ends. It is given a
// name through /proc, which any user may do, unlike linkat(AT_EMPTY_PATH).
#ifdef O_TMPFILE
bool can_have_unnamed_files() { return has_proc_fds(); }
int open_unnamed(int folder, mode_t mode) {
  return openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}
#else
bool can_have_unnamed_files() { return false; }
int open_unnamed(int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}
#endif

// What open(O_TMPFILE) says where the file system or the kernel has no
// unnamed files; any other failure is the folder's and final.
bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Allocates nothing: it runs while the file exists.
int link_unnamed(int fd, int folder, const char *name) {
  char path[32];
  (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW);
}

// EINVAL: a file system that cannot; ENOSYS: a kernel before 3.15.
int rename_without_replacing(int folder, const char *from, const char *to) {
  return static_cast<int>(syscall(SYS_renameat2, folder, from, folder, to, RENAME_NOREPLACE));
}

int exchange_names(int folder, const char *a, const char *b) {
  return static_cast<int>(syscall(SYS_renameat2, folder, a, folder, b, RENAME_EXCHANGE));
}

}  // namespace cart2polar::posix
