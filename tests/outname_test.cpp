// SPDX-License-Identifier: MIT
// Tests of the result name rule.
#include "outname.h"

#include <gtest/gtest.h>

#include <string>

namespace cart2polar {
namespace {

// The cut falls at the first dot of the whole argument, directories included: "dir.old/pic.raw"
// keeps only "dir" and becomes "dir.OUT", and "./pic.raw" keeps nothing before ".OUT".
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
    // Starts non-empty, so a result appended to old contents, or never written, fails the
    // comparison below.
    std::string outname = "unchanged";
    EXPECT_TRUE(make_outname(c.argument.c_str(), outname)) << c.argument;
    EXPECT_EQ(outname, c.outname) << c.argument;
  }
}

// With no dot there is nowhere to cut, so the call must return false and leave the caller's string
// as it was; the empty argument counts as such a case.
TEST(make_outname, refuses_an_argument_without_a_dot) {
  const std::string arguments[] = {"TEXTURE", "", "dir/pic", std::string(200, 'z')};
  for (const std::string &argument : arguments) {
    // Set anew for each argument, so that a write during one refusal cannot carry over into the
    // next check.
    std::string outname = "unchanged";
    EXPECT_FALSE(make_outname(argument.c_str(), outname)) << argument;
    EXPECT_EQ(outname, "unchanged") << argument;
  }
}

}  // namespace
}  // namespace cart2polar
