// SPDX-License-Identifier: MIT
// Tests of the cart2polar command from outside: exact standard output, empty
// standard error, exit status 0, and the files a run leaves in its folder.
#include "support/cli.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace fs = std::filesystem;

namespace cart2polar {
namespace {

TEST_F(cli, stops_with_a_message_and_writes_nothing) {
  struct case_ {
    const char *what;
    std::vector<std::string> folders;
    std::vector<std::string> sources;  // files holding source_bytes
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::string long_stem(253, 'n');  // the source name fits, its result name does not
  // clang-format off
  const case_ cases[] = {
      {"no argument", {}, {}, {}, banner + "You need to specify an input file.\n\n"},
      {"missing source", {}, {}, {"missing.raw"}, banner + "Error opening missing.raw.\n\n"},
      {"empty argument", {}, {}, {""}, banner + "Error opening .\n\n"},
      {"source is a folder", {"folder.raw"}, {}, {"folder.raw"}, banner + "Error opening folder.raw.\n\n"},
      {"no dot", {}, {"TEXTURE"}, {"TEXTURE"}, refused("TEXTURE", "Error creating output filename.\n\n")},
      {"result is a folder", {"pic.OUT"}, {"pic.raw"}, {"pic.raw"}, refused("pic.raw", "Error creating pic.OUT.\n\n")},
      {"result name too long", {}, {long_stem + ".r"}, {long_stem + ".r"},
       refused(long_stem + ".r", "Error creating " + long_stem + ".OUT.\n\n")},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    std::set<std::string> before;
    for (const std::string &folder : c.folders) {
      fs::create_directory(folder);
      before.insert(folder);
    }
    for (const std::string &source : c.sources) {
      write_file(source, source_bytes);
      before.insert(source);
    }
    expect_console(run(c.arguments), c.expected);
    EXPECT_EQ(files(), before);
    for (const std::string &source : c.sources) {
      EXPECT_TRUE(read_file(source) == source_bytes) << source;
    }
  }
}

TEST_F(cli, converts_the_source_into_its_result_file) {
  struct case_ {
    const char *what;
    std::string source;  // file that holds source_contents
    std::string source_contents;
    std::vector<std::string> arguments;
    std::string outname;
    std::string old_result;  // stands under outname before the run, if not empty
  };
  const std::string long_stem(120, 'L');
  // clang-format off
  const case_ cases[] = {
      {"plain", "SOURCE.BIN", source_bytes, {"SOURCE.BIN"}, "SOURCE.OUT", ""},
      {"further arguments ignored", "SOURCE.BIN", source_bytes, {"SOURCE.BIN", "other.raw", "-x"}, "SOURCE.OUT", ""},
      {"first dot of several", "a.b.c", source_bytes, {"a.b.c"}, "a.OUT", ""},
      {"first dot in a folder name", "dir.old/pic.raw", source_bytes, {"dir.old/pic.raw"}, "dir.OUT", ""},
      {"lower-case extension", "pic.raw", source_bytes, {"pic.raw"}, "pic.OUT", ""},
      {"name past 80 characters", long_stem + ".raw", source_bytes, {long_stem + ".raw"}, long_stem + ".OUT", ""},
      {"longer source uses its first block", "big.raw", source_bytes + std::string(100, '\x5a'), {"big.raw"}, "big.OUT", ""},
      {"short source", "short.raw", source_bytes.substr(0, 1000), {"short.raw"}, "short.OUT", ""},
      {"empty source", "empty.raw", "", {"empty.raw"}, "empty.OUT", ""},
      {"old result replaced", "pic.raw", source_bytes, {"pic.raw"}, "pic.OUT", std::string(100000, '\x01')},
      {"source is its own result", "X.OUT", source_bytes, {"X.OUT"}, "X.OUT", ""},
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    std::set<std::string> expected_files = {c.source, c.outname};
    const fs::path folder = fs::path(c.source).parent_path();
    if (!folder.empty()) {
      fs::create_directories(folder);
      expected_files.insert(folder.generic_string());
    }
    write_file(c.source, c.source_contents);
    if (!c.old_result.empty()) {
      write_file(c.outname, c.old_result);
    }

    expect_conversion(c.arguments, c.source, c.source_contents, c.outname, c.outname);
    EXPECT_EQ(files(), expected_files);
  }
}

TEST_F(cli, empty_source_gives_an_all_zero_result) {
  write_file("empty.raw", "");
  expect_console(run({"empty.raw"}), converted("empty.raw", "empty.OUT"));
  EXPECT_TRUE(read_file("empty.OUT") == std::string(texture_size, '\0'));
}

TEST_F(cli, names_with_control_characters_are_shown_quoted) {
  // An escape sequence would reach the terminal; Windows names cannot hold
  // one, so the run stops at opening there too.
  const std::string escape = "\x1b[2J\x1b[Hred.raw";
  expect_console(run({escape}), banner + "Error opening $'\\033''[2J'$'\\033''[Hred.raw'.\n\n");
  EXPECT_TRUE(files().empty());
#ifndef _WIN32
  // A failed run must not end in a forged success line.
  const std::string forged = "x\nWriting x.OUT: ok.";
  expect_console(run({forged}), banner + "Error opening 'x'$'\\n''Writing x.OUT: ok.'.\n\n");

  // The file is read and written under its own name all the same.
  write_file("tab\there.raw", source_bytes);
  expect_console(run({"tab\there.raw"}), converted("'tab'$'\\t''here.raw'", "'tab'$'\\t''here.OUT'"));
  EXPECT_TRUE(read_file("tab\there.OUT") == expected_result(source_bytes));
  EXPECT_EQ(files(), (std::set<std::string>{"tab\there.raw", "tab\there.OUT"}));
#endif
}

#ifndef _WIN32
TEST_F(cli, failed_write_leaves_the_old_file_untouched) {
  struct case_ {
    const char *what;
    std::string argument;
    std::string outname;
    std::string old_result;  // stands under outname before the run, if not empty
    bool xfsz_ignored;       // the tool starts with SIGXFSZ ignored, as after trap '' XFSZ
  };
  const case_ cases[] = {
      {"source is its own result", "X.OUT", "X.OUT", "", true},
      {"source is its own result, SIGXFSZ not ignored", "X.OUT", "X.OUT", "", false},
      {"new result", "pic.raw", "pic.OUT", "", true},
      {"old result kept", "pic.raw", "pic.OUT", "old result", false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    write_file(c.argument, source_bytes);
    if (!c.old_result.empty()) {
      write_file(c.outname, c.old_result);
    }
    const std::set<std::string> before = files();

    launch how{{c.argument}};
    how.file_limit = 4096;  // stops the 64 KiB write part way
    if (c.xfsz_ignored) {
      how.ignored = {SIGXFSZ};
    }
    expect_console(run(how),
                   refused(c.argument, "Writing " + c.outname + ": Error writing " + c.outname + ".\n\n"));
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(read_file(c.argument) == source_bytes);
    if (!c.old_result.empty()) {
      EXPECT_EQ(read_file(c.outname), c.old_result);
    }
  }
}
#endif

// Not under an emulator, which itself needs far more memory than the tool
// (tests/CMakeLists.txt says how much).
#if !defined(_WIN32) && !defined(CART2POLAR_SANITIZED) && !defined(CART2POLAR_EMULATED)
TEST_F(cli, lack_of_memory_for_the_textures_is_reported) {
  // Somewhere between a limit too tight to start and one that fits both
  // textures lies one where only the textures fail. Where exactly depends on
  // the build, so the limits are tried in steps.
  write_file("pic.raw", source_bytes);
  const std::string expected = banner + "Error allocating texture space.\n\n";
  bool reported = false;
  for (int kib = 200; kib <= 8000 && !reported; kib += 20) {
    launch how{{"pic.raw"}};
    how.memory_limit = static_cast<rlim_t>(kib) * 1024;
    const run_result result = run(how);
    reported = result.out == expected && result.err.empty() && result.status == 0;
  }
  EXPECT_TRUE(reported) << "no memory limit led to the allocation message";
  EXPECT_EQ(files(), std::set<std::string>{"pic.raw"});
}
#endif

#ifdef __linux__
TEST_F(cli, failed_read_is_reported_and_writes_nothing) {
  // Opens, but reading its start fails with an I/O error: nothing is mapped there.
  const std::string source = "/proc/self/mem";
  expect_console(run({source}), banner + "Reading " + source + ": Error reading " + source + ".\n\n");
  EXPECT_TRUE(files().empty());
}
#endif

#ifndef _WIN32
TEST_F(cli, sources_past_32_bit_offsets_are_read) {
  // Sizes a 32-bit file offset cannot hold, which a 32-bit build without
  // large-file support refuses to open. Sparse, so they take no room.
  for (const std::uint64_t size : {std::uint64_t{1} << 31, (std::uint64_t{1} << 32) + 1000}) {
    SCOPED_TRACE(size);
    clear_work();
    write_file("huge.raw", source_bytes);
    ASSERT_EQ(::truncate("huge.raw", static_cast<off_t>(size)), 0) << std::strerror(errno);
    expect_console(run({"huge.raw"}), converted("huge.raw", "huge.OUT"));
    EXPECT_TRUE(read_file("huge.OUT") == expected_result(source_bytes));
  }
}
#endif

#ifdef __linux__
TEST_F(cli, files_whose_inode_numbers_pass_32_bits_are_read_and_replaced) {
  // As on XFS over 1 TiB, NFS or overlayfs: here an overlay of two tmpfs
  // layers, whose lower layer's files carry the layer's number in the top
  // bits of their inode numbers (xino=on), mounted in a mount namespace of
  // the run's own (a user namespace too for a plain user). The source and
  // the old result come from that layer.
  const std::vector<std::string> unshare = getuid() == 0 ? std::vector<std::string>{"unshare", "-m"}
                                                         : std::vector<std::string>{"unshare", "-r", "-m"};
  write_file("pic.raw", source_bytes);
  write_file("pic.OUT", std::string(1000, '\x01'));
  fs::create_directories("lower");
  fs::create_directories("upper");
  fs::create_directories("merged");
  const std::string overlay =
      "mount -t tmpfs none lower && mount -t tmpfs none upper && mkdir upper/files upper/work && "
      "cp pic.raw pic.OUT lower/ && "
      "mount -t overlay -o lowerdir=lower,upperdir=upper/files,workdir=upper/work,xino=on none merged && "
      "cd merged && stat -c %i pic.raw pic.OUT >../inodes.txt && ";
  launch how({"pic.raw"});
  how.prefix = unshare;
  how.prefix.insert(how.prefix.end(),
                    {"sh", "-c", overlay + "\"$0\" \"$@\"; s=$?; cp pic.OUT ../result.OUT; exit $s"});
  const run_result result = run(how);
  std::istringstream inodes(read_file("inodes.txt"));
  std::uint64_t source_inode = 0;
  std::uint64_t old_inode = 0;
  if (!(inodes >> source_inode >> old_inode)) {
    GTEST_SKIP() << "no overlay in a mount namespace here (" << unshare.back() << "): " << result.err;
  }
  if (source_inode >> 32 == 0 || old_inode >> 32 == 0) {
    GTEST_SKIP() << "the overlay gave inode numbers within 32 bits: " << source_inode << ", " << old_inode;
  }
  expect_console(result, converted("pic.raw", "pic.OUT"));
  EXPECT_TRUE(read_file("result.OUT") == expected_result(source_bytes));
}
#endif

#ifndef _WIN32
TEST_F(cli, source_arriving_in_pieces_is_read_whole) {
  // A FIFO hands over only what its writer has written so far, so each pause
  // of the writer ends one read of the tool: the next read must go on behind
  // the bytes the tool already has.
  struct case_ {
    const char *what;
    std::vector<std::size_t> pieces;  // the writer pauses after each but the last
  };
  const case_ cases[] = {
      {"one pause", {30000, texture_size - 30000}},
      {"one pause, then the end of a short source", {30000, 10000}},
      {"several pauses", {1, 30000, 4095, 30000, texture_size - 64096}},
      {"a pause before the last row", {texture_size - 256, 256}},
      {"one pause, then more than the texture holds", {30000, 40000}},
  };
  const std::string bytes = source_bytes + bytes_of(fixtures::noise_texture(0xF1F0));
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    ASSERT_EQ(mkfifo("pipe.raw", 0600), 0);
    std::size_t length = 0;
    for (std::size_t piece : c.pieces) {
      length += piece;
    }
    const std::string source = bytes.substr(0, length);

    // A read end of the test's own, which it never reads, lets the writer open
    // at once and tells how many written bytes the tool has yet to take.
    const int unread = open("pipe.raw", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(unread, 0);
    // Not blocking, so that the writer stops when the run ends even where the
    // tool left bytes in a full pipe.
    const int writer = open("pipe.raw", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The feeding is done here while the run goes on, not by a thread:
    // under qemu-i386 a dynamically linked 32-bit program never gets past
    // making a thread.
    bool written = true;
    const pid_t pid = start_run(launch{{"pipe.raw"}});
    // Whether the run has ended, without waiting for it or taking its status.
    const auto ended = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    };
    // Each wait lasts until the tool has done its part or the run has ended;
    // the sleep between looks only spares the processor.
    const auto spare = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    std::size_t sent = 0;
    for (std::size_t i = 0; i < c.pieces.size() && written; ++i) {
      const std::size_t end = sent + c.pieces[i];
      while (sent < end && written && !ended()) {
        const ssize_t wrote = write(writer, source.data() + sent, end - sent);
        if (wrote > 0) {
          sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EAGAIN) {
          spare();  // the pipe is full until the tool reads
        } else {
          written = false;
        }
      }
      // The pause: until the tool has taken every byte written so far.
      int pending = 0;
      while (i + 1 < c.pieces.size() && !ended() && ioctl(unread, FIONREAD, &pending) == 0 && pending > 0) {
        spare();
      }
    }
    close(writer);  // the end of the source
    const run_result result = end_run(pid);
    close(unread);

    EXPECT_TRUE(written);
    expect_console(result, converted("pipe.raw", "pipe.OUT"));
    EXPECT_TRUE(read_file("pipe.OUT") == expected_result(source));
    EXPECT_EQ(files(), (std::set<std::string>{"pipe.raw", "pipe.OUT"}));
  }
}
#endif

TEST_F(cli, a_refused_result_name_is_shown_quoted_too) {
  struct case_ {
    std::string argument;  // a source of this name is read; a folder stands under its result's name
    std::string outname;
    std::string shown_argument;
    std::string shown_outname;
  };
  // clang-format off
  const case_ cases[] = {
      // U+009B, the one-character escape of terminals that take 8-bit controls.
      {"\xc2\x9b" "2J.raw", "\xc2\x9b" "2J.OUT", "$'\\302\\233''2J.raw'", "$'\\302\\233''2J.OUT'"},
#ifndef _WIN32
      {"x\ny.raw", "x\ny.OUT", "'x'$'\\n''y.raw'", "'x'$'\\n''y.OUT'"},
#endif
  };
  // clang-format on
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.shown_argument);
    clear_work();
    write_file(utf8_path(c.argument), source_bytes);
    fs::create_directory(utf8_path(c.outname));
    expect_console(run({c.argument}),
                   refused(c.shown_argument, "Error creating " + c.shown_outname + ".\n\n"));
    EXPECT_EQ(files(), (std::set<std::string>{c.argument, c.outname}));
  }
}

}  // namespace
}  // namespace cart2polar
