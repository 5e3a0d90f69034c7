// SPDX-License-Identifier: MIT
// The calls that Linux and the other POSIX systems make differently: declared
// once here, defined once per flavour, in the file the build chooses
// (posix/linux.cpp, or posix/portable.cpp for any other POSIX system and for
// the portable build on Linux). The common steps in system_posix.cpp call
// these alone; a port to another system is one more file beside them.
//
// Calls that give an int give 0, or -1 with errno set; ENOSYS says that the
// flavour has no such call at all.
#ifndef CART2POLAR_POSIX_PLATFORM_H
#define CART2POLAR_POSIX_PLATFORM_H

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace cart2polar::posix {

/// What is known of a name in the result's folder, or of the folder itself.
struct entry {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool locked = false;      // append-only or immutable: it cannot be renamed over or removed
  bool mount_root = false;  // something is mounted on it (where the system says so)
};

/// Opens the result's folder, which only has to be searched and written, as
/// for any file created in it, not read.
int open_folder(const char *name);

/// Looks at name in folder (the folder itself for ""), not following a link.
/// Gives false with errno set when it cannot.
bool look_at(int folder, const char *name, entry &found);

/// The same through fstatat alone, which every flavour has (defined in
/// system_posix.cpp): no flags of the inode are known then.
bool look_at_plainly(int folder, const char *name, entry &found);

/// Whether old, in folder, has something mounted on it.
bool is_mount_point(const entry &old, const entry &folder);

/// Whether the process may act on file, which it does not own, as if it did:
/// here, overriding the sticky bit of the folder.
bool may_act_as_owner_of(const entry &file);

/// The access ACL of name in folder as the system stores it, empty for none.
/// Gives false when whether it has one cannot be told. When it is read
/// again (again), it allocates nothing, reading into the room acl has (its
/// capacity), and opens nothing: it gives false where it cannot so.
bool read_acl(int folder, const char *name, std::string &acl, bool again);

/// Whether an ACL can be read again so, now.
bool can_read_acls_again();

/// Gives the open file the ACL of size bytes at acl (as read_acl() gave it;
/// none for 0).
/// Gives false when that failed, and the ACL the file has is not that one;
/// changed tells whether the file's ACL, and so perhaps its group bits, was
/// set or removed.
bool give_acl(int fd, const char *acl, std::size_t size, bool &changed);

/// What the folder's default ACL says of a new file's permission bits.
enum class inherited {
  none,     // it has none: the umask applies
  mode,     // mode holds what a file created 0666 gets
  unknown,  // it could not be read
};
inherited mode_from_default_acl(int folder, const std::string &folder_name, mode_t &mode);

/// Blocks every signal that ends a process (those of job control aside),
/// keeping the caller's mask in caller, or gives back the caller's mask.
/// The mask is kept in a sigset_t, which holds the kernel's as well.
bool block_ending_signals(sigset_t &caller);
void restore_signals(const sigset_t &caller);

/// Files without a name until they are put in place: whether they can be
/// had here at all, one made in folder, what a refusal to make one says,
/// and its naming as name in folder.
bool can_have_unnamed_files();
int open_unnamed(int folder, mode_t mode);
bool lacks_unnamed_files(int error);
int link_unnamed(int fd, int folder, const char *name);

/// Renames from to to in folder, refusing a taken name with EEXIST, or
/// exchanges the two names a and b; EINVAL or ENOSYS where the file system
/// or the system cannot.
int rename_without_replacing(int folder, const char *from, const char *to);
int exchange_names(int folder, const char *a, const char *b);

}  // namespace cart2polar::posix

#endif  // CART2POLAR_POSIX_PLATFORM_H
