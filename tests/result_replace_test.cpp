// SPDX-License-Identifier: MIT
// Tests of how the command puts its result in place on Linux, from outside:
// what a new result gets, what a replace keeps, and what the system would
// refuse, found before writing.
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/result_file.h"

namespace cart2polar {
namespace {

TEST_F(result_file_cli, a_new_result_gets_the_mode_of_a_new_file) {
  write_file("pic.raw", source_bytes);
  launch how{{"pic.raw"}, true};
  how.umask = 027;
  expect_run(how, converted("pic.raw", "pic.OUT"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
  EXPECT_EQ(mode_of("pic.OUT"), 0640u);
  if (is_root()) {
    EXPECT_EQ(status_of("pic.OUT").st_uid, plain_uid());
  }
}

TEST_F(result_file_cli, closed_standard_streams_never_reach_the_result) {
  // A long folder name as well, so that every name the tool uses is long.
  std::string folder;
  for (int i = 0; i < 16; ++i) {
    folder += std::string(252, static_cast<char>('a' + i)) + "/";
  }
  fs::create_directories(folder);
  const std::string argument = folder + "pic.raw";
  const std::string outname = folder + "pic.OUT";
  const std::vector<int> closings[] = {{STDOUT_FILENO}, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
  for (const std::vector<int> &closed : closings) {
    SCOPED_TRACE(closed.size());
    fs::remove(outname);
    write_file(argument, source_bytes);
    launch how{{argument}, true};
    how.closed = closed;
    const int status = finish(start(how));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(read_file(outname) == table) << read_file(outname).size() << " bytes";
  }
}

TEST_F(result_file_cli, a_reader_that_quit_costs_nothing) {
  write_file("pic.raw", source_bytes);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ::close(ends[0]);  // the reader is gone before the tool writes a byte
  launch how{{"pic.raw"}, true};
  how.stdout_fd = ends[1];
  const int status = finish(start(how));
  ::close(ends[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(read_file("pic.OUT") == table);
  EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
}

TEST_F(result_file_cli, names_beside_a_long_folder_name_are_not_refused) {
  // The result's name fits the system's limit on a path; a temporary file's
  // name in the same folder would not, were it spelt out from here.
  std::string folder;
  while (folder.size() + 250 < 4075) {
    folder += std::string(249, 'f') + "/";
  }
  folder += std::string(4075 - folder.size() - 1, 'g') + "/";
  ASSERT_EQ(folder.size(), 4075u);
  fs::create_directories(folder);
  write_file(folder + "x.r", source_bytes);

  expect_run({{folder + "x.r"}, true}, converted(folder + "x.r", folder + "x.OUT"));
  EXPECT_TRUE(read_file(folder + "x.OUT") == table);
}

TEST_F(result_file_cli, a_symbolic_link_under_the_result_name_is_replaced_not_followed) {
  struct case_ {
    const char *what;
    bool to_folder;
  };
  const case_ cases[] = {{"link to a file", false}, {"link to a folder", true}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file("pic.raw", source_bytes);
    if (c.to_folder) {
      fs::create_directory("target");
    } else {
      write_file("target", "the link's target");
    }
    fs::create_symlink("target", "pic.OUT");

    expect_run({{"pic.raw"}, true}, converted("pic.raw", "pic.OUT"));
    EXPECT_FALSE(fs::is_symlink("pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    if (c.to_folder) {
      EXPECT_TRUE(fs::is_directory("target") && fs::is_empty("target"));
    } else {
      EXPECT_EQ(read_file("target"), "the link's target");
    }
  }
}

// Sets or clears inode flags (chattr +a, +i). Gives false where the file
// system or the caller cannot.
bool set_inode_flags(const std::string &name, int flags, bool on) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int now = 0;
  bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  if (done) {
    now = on ? (now | flags) : (now & ~flags);
    done = ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return done;
}

// Who runs the tool in a case below.
enum class runner {
  plain_user,
  root_without_fowner,
  root_of_a_user_namespace,
  root_of_a_user_namespace_that_maps_the_overflow_id,
  root_with_a_mount_over_the_result
};

// Starts the tool as the root of a new user namespace that maps root and the
// overflow ID (65534) to themselves, as a rootless container's map covers
// it: a file of any other owner shows there as owned by the overflow ID. The
// maps of the namespace are written from outside it, which only a root
// outside may do.
std::vector<std::string> in_a_namespace_that_maps_the_overflow_id() {
  return {"sh", "-c", R"(
d=$(mktemp -d) && mkfifo "$d/ready" "$d/go" || exit 126
unshare --user sh -c 'echo > "$0"; read x < "$1"; shift; exec "$@"' "$d/ready" "$d/go" "$@" &
child=$!
read x < "$d/ready"
map='0 0 1
65534 65534 1'
echo "$map" > /proc/$child/uid_map && echo deny > /proc/$child/setgroups && echo "$map" > /proc/$child/gid_map
echo > "$d/go"
wait $child
status=$?
rm -r "$d"
exit $status
)",
          "sh"};
}

TEST_F(result_file_cli, what_the_system_will_refuse_is_found_before_writing) {
  struct case_ {
    const char *what;
    std::string argument;
    std::string outname;
    bool needs_root;
    std::function<bool()> make;  // makes what stands there; false when this system cannot
    std::string locked;          // given the flag below once the files are made and handed over
    int flag;
    runner who;
  };
  const auto old_file = [](const std::string &name) { return std::ofstream(name) << "old result", true; };
  const auto folder_with_a_source = [] {
    return fs::create_directory("locked") && (std::ofstream("locked/pic.raw") << source_bytes, true);
  };
  // As in /tmp: anyone may write the folder and the file, only their owners
  // may rename another file over the file. Neither is the runner's, nor root's.
  const auto sticky_folder_with_someone_elses_result = [&](uid_t folder_owner, gid_t folder_group) {
    return fs::create_directory("shared") && chmod("shared", 01777) == 0 &&
           chown("shared", folder_owner, folder_group) == 0 &&
           (std::ofstream("shared/pic.raw") << source_bytes, true) && old_file("shared/pic.OUT") &&
           chown("shared/pic.OUT", other_uid, other_gid) == 0 && chmod("shared/pic.OUT", 0666) == 0;
  };
  std::vector<case_> cases = {
      {"a FIFO under the result's name", "pic.raw", "pic.OUT", false,
       [] { return mkfifo("pic.OUT", 0666) == 0; }, "", 0, runner::plain_user},
      {"a socket under the result's name", "pic.raw", "pic.OUT", false,
       [] {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         struct sockaddr_un address {};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "pic.OUT");
         const bool bound = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       "", 0, runner::plain_user},
      {"a device under the result's name", "pic.raw", "pic.OUT", true,
       [] { return mknod("pic.OUT", S_IFCHR | 0666, makedev(1, 3)) == 0; }, "", 0, runner::plain_user},
      {"an append-only result", "pic.raw", "pic.OUT", true, [&] { return old_file("pic.OUT"); }, "pic.OUT",
       FS_APPEND_FL, runner::plain_user},
      {"an immutable result", "pic.raw", "pic.OUT", true, [&] { return old_file("pic.OUT"); }, "pic.OUT",
       FS_IMMUTABLE_FL, runner::plain_user},
      {"an old result in an append-only folder", "locked/pic.raw", "locked/pic.OUT", true,
       [&] {
         return fs::create_directory("locked") && old_file("locked/pic.OUT") &&
                (std::ofstream("locked/pic.raw") << source_bytes, true);
       },
       "locked", FS_APPEND_FL, runner::plain_user},
      {"a new result in an append-only folder", "locked/pic.raw", "locked/pic.OUT", true,
       folder_with_a_source, "locked", FS_APPEND_FL, runner::plain_user},
      {"a new result in an immutable folder", "locked/pic.raw", "locked/pic.OUT", true, folder_with_a_source,
       "locked", FS_IMMUTABLE_FL, runner::plain_user},
      {"a file mounted over the result's name", "pic.raw", "pic.OUT", true,
       [&] { return old_file("pic.OUT") && old_file("../mounted"); }, "", 0,
       runner::root_with_a_mount_over_the_result},
      // Opening it for writing would refuse it, even to its unprivileged owner.
      {"a write-protected result", "pic.raw", "pic.OUT", false,
       [&] { return old_file("pic.OUT") && chmod("pic.OUT", 0444) == 0; }, "", 0, runner::plain_user},
      {"a write-protected source that is its own result", "X.OUT", "X.OUT", false,
       [] { return chmod("X.OUT", 0444) == 0; }, "", 0, runner::plain_user},
      {"someone else's result in someone else's sticky folder", "shared/pic.raw", "shared/pic.OUT", true,
       [&] { return sticky_folder_with_someone_elses_result(other_uid, other_gid); }, "", 0,
       runner::plain_user},
      {"root without CAP_FOWNER, someone else's result in a sticky folder", "shared/pic.raw",
       "shared/pic.OUT", true,
       [&] { return sticky_folder_with_someone_elses_result(plain_uid(), plain_gid()); }, "", 0,
       runner::root_without_fowner},
      {"the root of a user namespace, a result from outside it in a sticky folder", "shared/pic.raw",
       "shared/pic.OUT", true,
       [&] { return sticky_folder_with_someone_elses_result(plain_uid(), plain_gid()); }, "", 0,
       runner::root_of_a_user_namespace},
      {"the root of a user namespace that maps the overflow ID, a result from outside it in a sticky folder",
       "shared/pic.raw", "shared/pic.OUT", true,
       [&] { return sticky_folder_with_someone_elses_result(plain_uid(), plain_gid()); }, "", 0,
       runner::root_of_a_user_namespace_that_maps_the_overflow_id},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !is_root()) {
      std::printf("not shown here, needs root: %s\n", c.what);
      continue;
    }
    if (portable_build && (c.flag != 0 || c.who != runner::plain_user)) {
      std::printf(
          "not shown in the portable build, which refuses it only when putting the result in place: %s\n",
          c.what);
      continue;
    }
    if ((c.who == runner::root_of_a_user_namespace ||
         c.who == runner::root_of_a_user_namespace_that_maps_the_overflow_id) &&
        !can_enter_user_namespace()) {
      std::printf(
          "not shown here, no user namespace can be made (it needs /proc, and a process of one "
          "thread, which an emulator is not): %s\n",
          c.what);
      continue;
    }
    clear_work();
    if (c.argument.find('/') == std::string::npos) {
      write_file(c.argument, source_bytes);
    }
    const bool made = c.make();
    if (made && c.who == runner::plain_user && is_root()) {
      hand_over_to_plain_user();
    }
    if (!made || (!c.locked.empty() && !set_inode_flags(c.locked, c.flag, true))) {
      std::printf("not shown here, this system cannot make it: %s (%s)\n", c.what, std::strerror(errno));
      continue;
    }
    const std::set<std::string> before = files();
    struct stat old {};
    lstat(c.outname.c_str(), &old);
    const std::string old_bytes = S_ISREG(old.st_mode) ? read_file(c.outname) : std::string();

    launch how{{c.argument}, c.who == runner::plain_user};
    how.without_fowner = c.who == runner::root_without_fowner;
    how.in_user_namespace = c.who == runner::root_of_a_user_namespace;
    if (c.who == runner::root_of_a_user_namespace_that_maps_the_overflow_id) {
      how.prefix = in_a_namespace_that_maps_the_overflow_id();
    }
    if (c.who == runner::root_with_a_mount_over_the_result) {
      how.bind_over_result = "../mounted";
    }
    how.keep_owners = true;
    expect_run(how, refused(c.argument, "Error creating " + c.outname + ".\n\n"));
    if (!c.locked.empty()) {
      set_inode_flags(c.locked, c.flag, false);
    }
    EXPECT_EQ(files(), before);
    struct stat now {};
    EXPECT_EQ(lstat(c.outname.c_str(), &now), S_ISREG(old.st_mode) || old.st_mode != 0 ? 0 : -1);
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(now.st_ino, old.st_ino);
    if (S_ISREG(old.st_mode)) {
      EXPECT_EQ(read_file(c.outname), old_bytes);
    }
  }
}

// An overlay whose layers lie on different file systems shows its files with
// the device of the layer that holds them, not the overlay's own: such a file
// is no mount point, and is replaced like any other.
TEST_F(result_file_cli, a_result_in_an_overlay_is_replaced_like_any_other) {
  if (portable_build) {
    GTEST_SKIP()
        << "not shown in the portable build: without statx a device of its own is what a mount point shows";
  }
  if (!is_root()) {
    GTEST_SKIP() << "not shown here: mounting an overlay needs root";
  }
  struct case_ {
    const char *what;
    bool old_in_lower;  // else in the upper layer, as a run before this one leaves it
  };
  const case_ cases[] = {{"old result in the lower layer", true}, {"old result in the upper layer", false}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    // The lower layer on another file system than the upper one, which lies
    // in the scratch folder.
    char lower_template[] = "/dev/shm/cart2polar-lower-XXXXXX";
    ASSERT_NE(mkdtemp(lower_template), nullptr);
    const fs::path lower = lower_template;
    fs::create_directories("upper");
    fs::create_directories("overlay-work");
    fs::create_directories("merged");
    write_file(lower / "pic.raw", source_bytes);
    write_file((c.old_in_lower ? lower : fs::path("upper")) / "pic.OUT", old_result);

    launch how{{"pic.raw"}};
    how.overlay_options = "lowerdir=" + lower.string() + ",upperdir=" + fs::absolute("upper").string() +
                          ",workdir=" + fs::absolute("overlay-work").string();
    const int status = finish(start(how));
    const std::string lower_old = read_file(lower / "pic.OUT");
    fs::remove_all(lower);
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_show) {
      GTEST_SKIP() << "not shown here: no overlay whose files show another device than its folder";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("upper/pic.OUT") == table);
    std::set<std::string> upper;
    for (const fs::directory_entry &entry : fs::directory_iterator("upper")) {
      upper.insert(entry.path().filename().string());
    }
    EXPECT_EQ(upper, std::set<std::string>{"pic.OUT"});  // no temporary file left
    if (c.old_in_lower) {
      EXPECT_TRUE(lower_old == old_result);  // a lower layer is never written
    }
  }
}

// Whose the old result is in a case below, and so who replaces it.
enum class old_result_of {
  plain_user,                 // the plain user's, in the user's group; the plain user replaces it
  plain_user_outside_group,   // ... in a group the user is not in, which the new file cannot keep
  another_user_root_replaces  // another user's, in that user's group; root replaces it
};

TEST_F(result_file_cli, a_replace_keeps_mode_owner_group_and_acl_where_it_may_and_never_widens) {
  struct case_ {
    const char *what;
    mode_t old_mode;  // folder/pic.OUT's
    mode_t mode;      // the new result's
    old_result_of whose;
    std::string old_acl;     // the old result's access ACL; empty for none
    std::string folder_acl;  // the folder's default ACL, which a new file inherits; empty for none
    bool acl_copy_fails;     // the call that gives the new file the old ACL fails
    mode_t umask;
    std::string acl_here;  // the ACL of a file pic.OUT in the current folder; empty for no such file
  };
  constexpr auto plain = old_result_of::plain_user;
  const std::string one_user = acl_bytes(one_named_user);
  const std::string many_users = acl_bytes(forty_named_users());
  const case_ cases[] = {
      {"rw-r-----", 0640, 0640, plain, "", "", false, 022, ""},
      {"rw-------", 0600, 0600, plain, "", "", false, 022, ""},
      {"rw-rw-rw- under umask 077", 0666, 0666, plain, "", "", false, 077, ""},
      {"rw----r--", 0604, 0604, plain, "", "", false, 022, ""},
      {"sticky", 01644, 01644, plain, "", "", false, 022, ""},
      // A set-user-ID or set-group-ID program is not made of a table.
      {"set-user-ID and set-group-ID", 06755, 0755, plain, "", "", false, 022, ""},
      {"set-user-ID", 04750, 0750, plain, "", "", false, 022, ""},
      {"set-group-ID", 02750, 0750, plain, "", "", false, 022, ""},
      {"root replacing another user's file", 0640, 0640, old_result_of::another_user_root_replaces, "", "",
       false, 022, ""},
      {"root replacing another user's set-user-ID file", 06755, 0755,
       old_result_of::another_user_root_replaces, "", "", false, 022, ""},
      // The new file gets the user's group, which must not gain the old one's read.
      {"a group the plain user is not in", 0640, 0600, old_result_of::plain_user_outside_group, "", "", false,
       022, ""},
      {"an ACL of one named user", 0660, 0660, plain, one_user, "", false, 022, ""},
      {"an ACL of forty named users", 0660, 0660, plain, many_users, "", false, 022, ""},
      // A new file would get the folder's default ACL; the old one had none.
      {"no ACL, in a folder whose new files get one", 0660, 0660, plain, "", one_user, false, 022, ""},
      // Without its ACL the group bits would give the owning group what only
      // the named user had.
      {"an ACL that cannot be copied", 0660, 0600, plain, one_user, "", true, 022, ""},
      // The old result is folder/pic.OUT, not the pic.OUT where the run starts.
      {"an ACL of one named user, another ACL on a pic.OUT in the current folder", 0660, 0660, plain,
       one_user, "", false, 022, many_users},
      {"no ACL, an ACL on a pic.OUT in the current folder", 0640, 0640, plain, "", "", false, 022, one_user},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    const bool by_root = c.whose == old_result_of::another_user_root_replaces;
    if (c.whose != plain && !is_root()) {
      std::printf("not shown here, needs root to give a file to another user or group: %s\n", c.what);
      continue;
    }
    if (portable_build && (!c.old_acl.empty() || !c.folder_acl.empty() || !c.acl_here.empty())) {
      std::printf("not shown in the portable build, which keeps no ACLs: %s\n", c.what);
      continue;
    }
    if (c.acl_copy_fails && (tracing_is_emulated || !traced_run::can_set_result)) {
      std::printf("not shown here, no system call can be made to fail here: %s\n", c.what);
      continue;
    }
    clear_work();
    fs::create_directory("folder");
    write_file("folder/pic.raw", source_bytes);
    write_file("folder/pic.OUT", "old result");
    if (!c.acl_here.empty()) {
      write_file("pic.OUT", "another file");
      ASSERT_EQ(chmod("pic.OUT", 0660), 0);
      if (setxattr("pic.OUT", "system.posix_acl_access", c.acl_here.data(), c.acl_here.size(), 0) != 0) {
        std::printf("not shown here, this system will not set the access ACL (%s): %s\n",
                    std::strerror(errno), c.what);
        continue;
      }
    }
    if (is_root()) {
      hand_over_to_plain_user();
    }
    const uid_t user = is_root() ? plain_uid() : geteuid();
    const gid_t group = is_root() ? plain_gid() : getegid();
    const uid_t old_owner = by_root ? other_uid : user;
    const gid_t old_group = c.whose == plain ? group : other_gid;
    // The owner first: a change of owner clears set-user-ID and set-group-ID.
    ASSERT_EQ(chown("folder/pic.OUT", old_owner, old_group), 0);
    ASSERT_EQ(chmod("folder/pic.OUT", c.old_mode), 0);
    if (!c.old_acl.empty() &&
        setxattr("folder/pic.OUT", "system.posix_acl_access", c.old_acl.data(), c.old_acl.size(), 0) != 0) {
      std::printf("not shown here, this system will not set the access ACL (%s): %s\n", std::strerror(errno),
                  c.what);
      continue;
    }
    if (!c.folder_acl.empty() &&
        setxattr("folder", "system.posix_acl_default", c.folder_acl.data(), c.folder_acl.size(), 0) != 0) {
      std::printf("not shown here, this system will not set the default ACL (%s): %s\n", std::strerror(errno),
                  c.what);
      continue;
    }
    ASSERT_EQ(mode_of("folder/pic.OUT"), c.old_mode);

    launch how{{"folder/pic.raw"}, !by_root};
    how.keep_owners = true;
    how.umask = c.umask;
    if (c.acl_copy_fails) {
      traced_run run;
      std::string why;
      if (start_traced(how, run, why) < 0) {
        std::printf("not shown here, %s: %s\n", why.c_str(), c.what);
        continue;
      }
      ASSERT_TRUE(
          run.fail_call([&run](const syscall_stop &stop) { return sets_the_access_acl(run, stop); }, EIO))
          << "the run gave the new file no ACL; wait status " << run.ended();
      EXPECT_FALSE(run.run_until([](const syscall_stop &) { return false; }));
      const int status = run.ended();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      EXPECT_EQ(read_file("../stdout.txt"), converted("folder/pic.raw", "folder/pic.OUT"));
    } else {
      expect_run(how, converted("folder/pic.raw", "folder/pic.OUT"));
    }
    EXPECT_TRUE(read_file("folder/pic.OUT") == table);
    EXPECT_EQ(mode_of("folder/pic.OUT"), c.mode);
    const struct stat status = status_of("folder/pic.OUT");
    EXPECT_EQ(status.st_uid, old_owner);
    EXPECT_EQ(status.st_gid, c.whose == old_result_of::plain_user_outside_group ? group : old_group);
    EXPECT_EQ(acl_of("folder/pic.OUT"), c.acl_copy_fails ? std::string() : c.old_acl);
    std::set<std::string> expected{"folder", "folder/pic.raw", "folder/pic.OUT"};
    if (!c.acl_here.empty()) {
      expected.insert("pic.OUT");
      EXPECT_EQ(read_file("pic.OUT"), "another file");
      EXPECT_EQ(acl_of("pic.OUT"), c.acl_here);
    }
    EXPECT_EQ(files(), expected);
  }
}

TEST_F(result_file_cli, a_new_result_in_a_folder_with_a_default_acl_gets_what_a_new_file_gets) {
  if (portable_build) {
    GTEST_SKIP() << "not shown in the portable build, which keeps no ACLs";
  }
  // Its new files inherit the ACL; the umask does not apply, the mode asked
  // for (0666) narrows the owner, mask and other classes: rw-, rw-, r--.
  std::string why;
  if (!make_folder_with_default_acl(acl_bytes({{acl_user_obj, 6, acl_no_id},
                                               {acl_user, 7, other_uid},
                                               {acl_group_obj, 5, acl_no_id},
                                               {acl_mask, 7, acl_no_id},
                                               {acl_other, 4, acl_no_id}}),
                                    why)) {
    GTEST_SKIP() << why;
  }
  const int fd = ::open("folder/new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string new_file_acl = acl_of("folder/new");
  ASSERT_EQ(mode_of("folder/new"), 0664u);
  ASSERT_FALSE(new_file_acl.empty());
  ASSERT_EQ(unlink("folder/new"), 0);

  launch how{{"folder/pic.raw"}, true};
  how.umask = 077;
  expect_run(how, converted("folder/pic.raw", "folder/pic.OUT"));
  EXPECT_TRUE(read_file("folder/pic.OUT") == table);
  EXPECT_EQ(mode_of("folder/pic.OUT"), 0664u);
  EXPECT_EQ(acl_of("folder/pic.OUT"), new_file_acl);
}

// Where what the tool runs on needs more descriptors than a tight limit
// leaves: the sanitizers' runtime, which loops before main when it cannot
// keep a descriptor of its own above 2, or the emulator.
#if defined(CART2POLAR_SANITIZED)
#define SKIP_WHERE_A_TIGHT_DESCRIPTOR_LIMIT_STOPS_THE_RUNTIME() \
  GTEST_SKIP() << "the sanitizers' runtime needs more descriptors than the limit leaves"
#elif defined(CART2POLAR_EMULATED)
#define SKIP_WHERE_A_TIGHT_DESCRIPTOR_LIMIT_STOPS_THE_RUNTIME() \
  GTEST_SKIP() << "the emulator needs more descriptors than the limit leaves"
#else
#define SKIP_WHERE_A_TIGHT_DESCRIPTOR_LIMIT_STOPS_THE_RUNTIME() static_cast<void>(0)
#endif

TEST_F(result_file_cli, a_tight_descriptor_limit_leaves_nothing_behind) {
  SKIP_WHERE_A_TIGHT_DESCRIPTOR_LIMIT_STOPS_THE_RUNTIME();
  // Four descriptors and a standard stream closed: a new file lands on the
  // closed stream's number and cannot be moved above 2, so the run gives up
  // before writing; nothing of it may stay.
  struct case_ {
    int closed;
    bool replacing;
  };
  const case_ cases[] = {
      {STDIN_FILENO, false}, {STDIN_FILENO, true}, {STDOUT_FILENO, false}, {STDOUT_FILENO, true}};
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::to_string(c.closed) + (c.replacing ? " replacing" : " new result"));
    prepare(c.replacing);
    const std::set<std::string> before = files();
    launch how{{"pic.raw"}, true};
    how.closed = {c.closed};
    how.descriptor_limit = 4;
    const int status = finish(start(how));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    if (c.closed != STDOUT_FILENO) {
      EXPECT_EQ(read_file("../stdout.txt"), refused("pic.raw", "Error creating pic.OUT.\n\n"));
    }
    EXPECT_EQ(files(), before);
    if (c.replacing) {
      EXPECT_TRUE(read_file("pic.OUT") == old_result);
    }
  }
}

TEST_F(result_file_cli, a_descriptor_limit_with_none_to_spare_keeps_a_finished_table) {
  SKIP_WHERE_A_TIGHT_DESCRIPTOR_LIMIT_STOPS_THE_RUNTIME();
  // Five descriptors: the console's three, the folder and the temporary
  // file. None is left to learn of late write failures by closing a copy.
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replace" : "new result");
    prepare(replacing);
    launch how{{"pic.raw"}, true};
    how.descriptor_limit = 5;
    expect_run(how, converted("pic.raw", "pic.OUT"));
    EXPECT_TRUE(read_file("pic.OUT") == table);
    EXPECT_EQ(files(), (std::set<std::string>{"pic.raw", "pic.OUT"}));
  }
}

TEST_F(result_file_cli, the_old_acl_is_read_beside_a_folder_name_near_the_path_limit) {
  if (portable_build) {
    GTEST_SKIP() << "not shown in the portable build, which keeps no ACLs";
  }
  // The argument is 4,094 bytes: the result's whole name is 4,096, one past
  // what the system takes as a path; every name the run uses in its folder
  // is short.
  std::string folder;
  for (int i = 0; i < 16; ++i) {
    folder += std::string(250, static_cast<char>('a' + i)) + "/";
  }
  folder += std::string(4091 - folder.size() - 1, 'q') + "/";
  ASSERT_EQ(folder.size(), 4091u);
  fs::create_directories(folder);
  const std::string argument = folder + "x.r";
  const std::string outname = folder + "x.OUT";
  ASSERT_EQ(outname.size(), 4096u);
  write_file(argument, source_bytes);
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  write_file("x.OUT", old_result);
  ASSERT_EQ(chmod("x.OUT", 0640), 0);
  const std::string acl = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                     {acl_user, 4, other_uid},
                                     {acl_group_obj, 4, acl_no_id},
                                     {acl_mask, 4, acl_no_id},
                                     {acl_other, 0, acl_no_id}});
  const bool has_acls = setxattr("x.OUT", "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  // The whole names are too long to be handed over to the plain user by.
  if (is_root()) {
    ASSERT_EQ(chown(".", plain_uid(), plain_gid()), 0);
    ASSERT_EQ(chown("x.OUT", plain_uid(), plain_gid()), 0);
  }
  fs::current_path(here);
  if (!has_acls) {
    GTEST_SKIP() << "no access ACLs on this file system: " << std::strerror(errno);
  }

  launch how{{argument}, true};
  how.keep_owners = true;
  const int status = finish(start(how));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string out = read_file("../stdout.txt");
  EXPECT_TRUE(out == converted(argument, outname))
      << out.substr(out.size() - std::min<std::size_t>(out.size(), 60));
  fs::current_path(folder);
  EXPECT_TRUE(read_file("x.OUT") == table);
  EXPECT_EQ(mode_of("x.OUT"), 0640u);
  EXPECT_EQ(acl_of("x.OUT"), acl);
  fs::current_path(here);
}

TEST_F(result_file_cli, a_fifo_as_source_waits_for_its_writer) {
  SKIP_WHERE_TRACING_IS_EMULATED();
  // As cat does: the open waits until a writer comes, and the run converts
  // what it writes. (An open that did not wait would read nothing, and make
  // a table of zeros.)
  const std::string syscall_file = "/proc/self/syscall";
  if (access(syscall_file.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no /proc here to see where the run waits";
  }
  ASSERT_EQ(mkfifo("pic.raw", 0666), 0);
  if (is_root()) {
    ASSERT_EQ(chown("pic.raw", plain_uid(), plain_gid()), 0);
  }
  const pid_t pid = start({{"pic.raw"}, true});
  // Waits, without timing anything, until the run sleeps in its open of the
  // FIFO; a run that does not wait there ends instead.
  const std::string prefix = std::to_string(SYS_openat) + " ";
  bool waiting = false;
  bool unseen = false;  // where the run waits cannot be read here
  int status = 0;
  while (!waiting && !unseen && waitpid(pid, &status, WNOHANG) == 0) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t state = line.rfind(')');
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    std::string now;
    std::getline(call, now);
    unseen = now.empty();
    waiting = state != std::string::npos && line.compare(state, 4, ") S ") == 0 && now.rfind(prefix, 0) == 0;
    if (!waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!unseen) {
    ASSERT_TRUE(waiting) << "the run ended without waiting for a writer; wait status " << status;
  }
  {
    std::ofstream writer("pic.raw", std::ios::binary);
    writer.write(source_bytes.data(), static_cast<std::streamsize>(source_bytes.size()));
  }
  status = finish(pid);
  if (unseen) {
    GTEST_SKIP() << "where a run waits cannot be read here (/proc/PID/syscall)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(read_file("../stdout.txt"), converted("pic.raw", "pic.OUT"));
  EXPECT_TRUE(read_file("pic.OUT") == table);
}

}  // namespace
}  // namespace cart2polar
