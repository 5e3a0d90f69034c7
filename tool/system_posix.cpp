// SPDX-License-Identifier: MIT
// The command's system calls on Linux and other POSIX systems: the console,
// block reads, and results that appear under their name whole or not at all.
// What Linux does otherwise than the others is behind posix/platform.h; the
// ways a result is put in place are posix/write_ways.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix/platform.h"
#include "posix/write_ways.h"
#include "system.h"
#include "tempname.h"

static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace cart2polar {
namespace {

using posix::entry;
using posix::outcome;
using posix::way;

struct source_state {
  int fd = -1;
};

// What a regular file under the result's name has, for the new file to keep.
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
// control are left alone, so that Ctrl+Z still works at once. Nothing is
// printed while they are held: a console that does not take a line would
// keep the run there with the file.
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
      holding_ = posix::block_ending_signals(caller_);
    }
    return holding_;
  }

  void release() {
    if (holding_) {
      holding_ = false;
      posix::restore_signals(caller_);
    }
  }

 private:
  bool holding_ = false;
  sigset_t caller_{};  // the caller's mask, to go back to
};

// --- the state of a result on its way ---------------------------------------------

// Which file a name stands for.
struct file_id {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

struct result_state {
  std::string name;            // the result's name within its folder
  int folder = -1;             // the result's folder: every name is taken relative to it
  int fd = -1;                 // the temporary file until it is put in place
  way how = way::unnamed_new;  // decided once, in create()
  bool ready = false;          // create() succeeded
  file_id looked;              // the file under the name when it was looked at, on the ways that replace
  bool keeps = false;          // ... a regular file, whose attributes `taken` holds once taken
  kept_attributes taken;
  std::string seen_acl;      // room to read its ACL again without allocating
  bool acl_again = false;    // ... which the system allows
  mode_t new_mode = 0;       // a new file's mode, given to a named temporary file once written
  file_id made;              // the temporary file, once known
  tempname_text tempname{};  // its name within the folder while it has one; empty otherwise
  signal_hold signals;       // held while it has a name

  bool has_tempname() const { return tempname.text[0] != '\0'; }
};

// --- what the system will refuse, found before anything is written ------------

constexpr mode_t new_file_mode = 0666;  // narrowed by the umask, as for any new file
constexpr mode_t private_mode = 0600;   // a named temporary file's until it is written
constexpr mode_t kept_mode_bits = 07777 & ~(S_ISUID | S_ISGID);
constexpr mode_t group_bits = 0070;

// Room for an ACL read while the temporary file exists, where nothing may
// allocate: twice what it held when the name was looked at, at least this.
constexpr std::size_t acl_room = 512;

// Length of the folder part of a file name, its last '/' included; 0 for a
// name in the current folder. "dir/sub/pic.OUT" gives 8.
std::size_t folder_length(const std::string &name) {
  const std::size_t last = name.rfind('/');
  return last == std::string::npos ? 0 : last + 1;
}

bool same_file(const struct stat &status, const file_id &id) {
  return id.known && status.st_dev == id.device && status.st_ino == id.inode;
}

// Renaming over a name, or removing one, in a sticky folder (such as /tmp)
// is for the owner of the entry or of the folder only, or for one who may act
// as the entry's owner.
bool may_take_over(const entry &folder, const entry &old) {
  if ((folder.mode & S_ISVTX) == 0) {
    return true;
  }
  const uid_t me = geteuid();
  return old.owner == me || folder.owner == me || posix::may_act_as_owner_of(old);
}

// Only regular files and symbolic links are replaced; a FIFO, a socket or a
// device under the name is someone's channel, not an old result.
bool is_replaceable(const entry &old) { return S_ISREG(old.mode) || S_ISLNK(old.mode); }

// --- the attributes a replace keeps ------------------------------------------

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
  bool acl_changed = true;
  if (!old.acl_known) {
    // Whatever a default ACL of the folder gave it goes.
    (void)posix::give_acl(fd, nullptr, 0, acl_changed);
    acl_changed = true;
    mode &= ~group_bits;
  } else if (!posix::give_acl(fd, old.acl.data(), old.acl.size(), acl_changed)) {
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

// --- the steps of putting a result in place --------------------------------------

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

// What a call the system may not offer gave: EINVAL where the file system
// cannot, ENOSYS where the system cannot.
outcome outcome_of(int result) {
  if (result == 0) {
    return outcome::done;
  }
  return errno == EINVAL || errno == ENOSYS ? outcome::unsupported : outcome::failed;
}

// The steps of posix/write_ways.h as system calls on the result's state.
// Nothing here allocates: the temporary file exists throughout. A call that
// reports failure may have taken effect all the same (a network file system
// whose reply was lost): which file stands under a name tells.
class system_steps {
 public:
  explicit system_steps(result_state &state) : state_(state) {}

  bool written_back() { return cart2polar::written_back(state_.fd); }

  // The old file as it is now, which must be the one looked at; its
  // attributes go to the new file, never wider.
  bool take_old_attributes() {
    struct stat now;
    if (!stands(name(), state_.looked, now)) {
      return false;
    }
    if (!state_.keeps) {
      give_new_mode();  // a symbolic link is replaced by a new file
      return true;
    }
    kept_attributes &old = state_.taken;
    old.mode = now.st_mode;
    old.owner = now.st_uid;
    old.group = now.st_gid;
    if (state_.acl_again) {
      old.acl_known = posix::read_acl(state_.folder, name(), state_.seen_acl, true);
      old.acl.swap(state_.seen_acl);  // of the same room: nothing allocates
    }
    return keep_attributes(state_.fd, old, state_.made);
  }

  void give_new_mode() {
    if (posix::named_from_the_start(state_.how)) {
      // From private to a new file's mode; where that fails it stays private.
      (void)fchmod(state_.fd, state_.new_mode);
    }
  }

  bool name_temporary() {
    know_made();
    const auto link = [this](const char *tempname) {
      if (posix::link_unnamed(state_.fd, state_.folder, tempname) == 0 || is_ours(tempname)) {
        return name_try::made;
      }
      return errno == EEXIST ? name_try::taken : name_try::failed;
    };
    return state_.signals.hold() &&
           take_tempname(static_cast<unsigned long>(getpid()), state_.tempname, link);
  }

  // Which file is ours must be known before its descriptor is closed.
  bool close_file() {
    know_made();
    return close_fd(state_.fd);
  }

  outcome link_onto_name() {
    return posix::link_unnamed(state_.fd, state_.folder, name()) == 0 ? outcome::done : outcome::failed;
  }

  outcome rename_without_replacing() {
    return outcome_of(posix::rename_without_replacing(state_.folder, tempname(), name()));
  }

  // EPERM, EOPNOTSUPP or ENOSYS: a file system without second names.
  outcome link_to_name() {
    if (linkat(state_.folder, tempname(), state_.folder, name(), 0) == 0) {
      return outcome::done;
    }
    return errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS ? outcome::unsupported : outcome::failed;
  }

  bool name_is_free() {
    struct stat status;
    return fstatat(state_.folder, name(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }

  bool rename_over() { return renameat(state_.folder, tempname(), state_.folder, name()) == 0; }

  outcome exchange() { return outcome_of(posix::exchange_names(state_.folder, tempname(), name())); }

  outcome exchange_back() { return exchange(); }

  bool old_came_out() { return stands_as_taken(tempname()); }

  bool old_under_name() { return stands_as_taken(name()); }

  bool ours_at_name() { return is_ours(name()); }

  // Tried once more where the system refuses it: a name left behind is
  // told, not kept silently.
  bool remove_temporary_name() {
    for (int attempt = 0;; ++attempt) {
      if (!is_ours(tempname())) {
        forget_temporary_name();  // gone, or another file's now
        return true;
      }
      if (attempt == 2) {
        return false;
      }
      (void)unlinkat(state_.folder, tempname(), 0);
    }
  }

  bool remove_old_file() {
    struct stat status;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (unlinkat(state_.folder, tempname(), 0) == 0 || !stands(tempname(), state_.looked, status)) {
        forget_temporary_name();
        return true;
      }
    }
    return false;
  }

  void forget_temporary_name() { state_.tempname.text[0] = '\0'; }

 private:
  const char *name() const { return state_.name.c_str(); }
  const char *tempname() const { return state_.tempname.text; }

  // Records which file the temporary file is, while its descriptor is open,
  // where that is not known yet.
  void know_made() {
    struct stat status;
    if (!state_.made.known && state_.fd >= 0 && fstat(state_.fd, &status) == 0) {
      state_.made = {status.st_dev, status.st_ino, true};
    }
  }

  // Whether at (a name in the folder, not followed) is the file id, what
  // stands there then in status.
  bool stands(const char *at, const file_id &id, struct stat &status) const {
    return fstatat(state_.folder, at, &status, AT_SYMLINK_NOFOLLOW) == 0 && same_file(status, id);
  }

  // Whether at is the temporary file itself. Keeps errno.
  bool is_ours(const char *at) {
    const int saved = errno;
    know_made();
    struct stat status;
    const bool ours = stands(at, state_.made, status);
    errno = saved;
    return ours;
  }

  // Whether at is the file looked at, with the attributes the new file was
  // given from it: a change since (an owner's chmod, setfacl or chown) is
  // seen here.
  bool stands_as_taken(const char *at) {
    struct stat status;
    if (!stands(at, state_.looked, status)) {
      return false;
    }
    if (!state_.keeps) {
      return true;
    }
    const kept_attributes &old = state_.taken;
    if ((status.st_mode & 07777) != (old.mode & 07777) || status.st_uid != old.owner ||
        status.st_gid != old.group) {
      return false;
    }
    // Where its ACL could not be read, the new file has none and its group
    // no access: no change of that ACL can make the new file wider.
    return !old.acl_known || !state_.acl_again ||
           (posix::read_acl(state_.folder, at, state_.seen_acl, true) && state_.seen_acl == old.acl);
  }

  result_state &state_;
};

// A new file under a temporary name, readable by nobody else until it is
// written. Should it land on descriptor 0 to 2 and no other be free, the
// name is removed at once: it is this run's, made a moment ago.
bool make_named_temporary(result_state &state) {
  return take_tempname(static_cast<unsigned long>(getpid()), state.tempname, [&state](const char *tempname) {
    const int fd =
        openat(state.folder, tempname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, private_mode);
    if (fd < 0) {
      return errno == EEXIST ? name_try::taken : name_try::failed;
    }
    state.fd = safer(fd);
    if (state.fd < 0) {
      (void)unlinkat(state.folder, tempname, 0);
      return name_try::failed;
    }
    return name_try::made;
  });
}

// What makes a named temporary file is asked for before "Writing" is
// printed, for the file itself is made only after it: that the signals can
// be held, that the folder takes new files, and that a descriptor above the
// console's is free for it.
bool can_make_named_temporary(result_state &state) {
  if (!state.signals.hold()) {
    return false;
  }
  state.signals.release();
  const int spare = fcntl(state.folder, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (spare < 0) {
    return false;
  }
  (void)::close(spare);
  return faccessat(state.folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

namespace posix {

bool look_at_plainly(int folder, const char *name, entry &found) {
  struct stat status;
  if (name[0] == '\0' ? fstat(folder, &status) != 0
                      : fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  found.mode = status.st_mode;
  found.owner = status.st_uid;
  found.group = status.st_gid;
  found.device = status.st_dev;
  found.inode = status.st_ino;
  return true;
}

}  // namespace posix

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
  state.folder = safer(posix::open_folder(folder_name.c_str()));
  entry folder;
  if (state.folder < 0 || !posix::look_at(state.folder, "", folder) || folder.locked) {
    return false;  // in an append-only or immutable folder nothing could be renamed or removed
  }

  // 1. Look at the name itself, not at what a symbolic link there points to:
  //    a link is replaced, like any other file.
  entry old;
  bool replaces = false;
  if (posix::look_at(state.folder, state.name.c_str(), old)) {
    if (!is_replaceable(old) || posix::is_mount_point(old, folder) || old.locked) {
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
    replaces = true;
    state.looked = {old.device, old.inode, true};
    state.keeps = S_ISREG(old.mode);
    if (state.keeps) {
      // Its attributes are taken when the result is put in place, where
      // nothing may allocate: room for its ACL is made now.
      // Where it cannot be read again then, it is taken as it is now.
      std::string &acl = state.taken.acl;
      state.taken.acl_known = posix::read_acl(state.folder, state.name.c_str(), acl, false);
      acl.reserve(std::max(acl_room, 2 * acl.size()));
      state.seen_acl.reserve(acl.capacity());
      state.acl_again = posix::can_read_acls_again();
    }
  } else if (errno != ENOENT) {
    return false;  // a name too long, a loop of links, a file used as a folder ...
  }

  // 2. The temporary file, unnamed where the system allows it. Which way the
  //    result takes is decided here, once.
  if (posix::can_have_unnamed_files()) {
    const int fd = posix::open_unnamed(state.folder, new_file_mode);
    if (fd >= 0 || !posix::lacks_unnamed_files(errno)) {
      state.fd = safer(fd);
      state.how = posix::way_of_writing(true, replaces);
      state.ready = state.fd >= 0;
      return state.ready;
    }
  }
  state.how = posix::way_of_writing(false, replaces);
  // What a new file would get, created 0666: what the folder's default ACL
  // gives (the file inherits the ACL itself as it is created), or else what
  // the umask leaves, which can only be read by setting it. Where the default
  // ACL cannot be read, the file stays private.
  switch (posix::mode_from_default_acl(state.folder, folder_name, state.new_mode)) {
    case posix::inherited::mode:
      break;
    case posix::inherited::none: {
      const mode_t mask = umask(0);
      umask(mask);
      state.new_mode = new_file_mode & ~mask;
      break;
    }
    case posix::inherited::unknown:
      state.new_mode = private_mode;
      break;
  }
  // A named file is never left unprotected: where signals cannot be held,
  // nothing is written. The file itself is made as writing begins.
  state.ready = can_make_named_temporary(state);
  return state.ready;
}

bool result_file::write(const texture &texture_out) {
  result_state &state = own();
  if (!state.ready) {
    return false;
  }
  if (posix::named_from_the_start(state.how) && state.fd < 0 && !state.has_tempname()) {
    if (!state.signals.hold() || !make_named_temporary(state)) {
      return false;  // discard() lets the held signals act
    }
  }
  std::size_t written = 0;
  while (written < texture_out.size()) {
    const ssize_t put = ::write(state.fd, texture_out.data() + written, texture_out.size() - written);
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
  result_state &state = own();
  system_steps steps(state);
  if (!state.ready || state.fd < 0 || !posix::put_in_place_with(state.how, steps)) {
    return false;  // discard() removes what is left of it
  }
  state.tempname.text[0] = '\0';
  state.signals.release();
  state.ready = false;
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
  state.ready = false;
  state.looked = file_id{};
  state.keeps = false;
  state.taken = kept_attributes{};
  state.made = file_id{};
}

}  // namespace cart2polar
