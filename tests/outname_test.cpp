// SPDX-License-Identifier: MIT
// Tests of the result name rule and the temporary name beside it.
#include "outname.h"

#include <gtest/gtest.h>

#include <string>

namespace cart2polar {
namespace {

TEST(make_outname, replaces_everything_from_the_first_dot) {
  struct case_ {
    std::string argument;
    std::string outname;
  };
  const case_ cases[] = {
      {"SOURCE.BIN", "SOURCE.OUT"},
      {"a.b.c", "a.OUT"},
      {"./pic.raw", ".OUT"},
      {"dir.old/pic.raw", "dir.OUT"},
      {"X.OUT", "X.OUT"},
      {"lower.out", "lower.OUT"},
      {"pic.", "pic.OUT"},
      {".hidden", ".OUT"},
      {"/abs/path/tex.raw", "/abs/path/tex.OUT"},
      {"name with space.raw", "name with space.OUT"},
      // Past what an 80-character buffer held: no limit now.
      {std::string(76, 'a') + ".raw", std::string(76, 'a') + ".OUT"},
      {std::string(300, 'c') + ".x.y", std::string(300, 'c') + ".OUT"},
  };
  for (const case_ &c : cases) {
    std::string outname = "unchanged";
    EXPECT_TRUE(make_outname(c.argument.c_str(), outname)) << c.argument;
    EXPECT_EQ(outname, c.outname) << c.argument;
  }
}

TEST(make_outname, refuses_an_argument_without_a_dot) {
  const std::string arguments[] = {"TEXTURE", "", "dir/pic", std::string(200, 'z')};
  for (const std::string &argument : arguments) {
    std::string outname = "unchanged";
    EXPECT_FALSE(make_outname(argument.c_str(), outname)) << argument;
    EXPECT_EQ(outname, "unchanged") << argument;
  }
}

TEST(folder_length, counts_the_folder_part_and_its_last_separator) {
  struct case_ {
    std::string name;
    std::size_t length;
  };
  const case_ cases[] = {
      {"pic.OUT", 0},      {".OUT", 0},      {"dir/sub/pic.OUT", 8}, {"/pic.OUT", 1}, {"a//b.OUT", 3},
#ifdef _WIN32
      {"dir\\pic.OUT", 4}, {"C:pic.OUT", 2}, {"C:\\x/y\\p.OUT", 7},
#else
      {"dir\\pic.OUT", 0},  // a backslash is an ordinary character here
#endif
  };
  for (const case_ &c : cases) {
    EXPECT_EQ(folder_length(c.name), c.length) << c.name;
  }
}

TEST(make_tempname, names_the_process_and_the_try) {
  struct case_ {
    unsigned long process;
    int n;
    std::string tempname;
  };
  const case_ cases[] = {
      {7, 0, ".cart2polar-7-0.tmp"},
      {4194304, 99, ".cart2polar-4194304-99.tmp"},
      {12, 3, ".cart2polar-12-3.tmp"},
  };
  for (const case_ &c : cases) {
    EXPECT_EQ(make_tempname(c.process, c.n), c.tempname) << c.process << " " << c.n;
  }
}

}  // namespace
}  // namespace cart2polar
