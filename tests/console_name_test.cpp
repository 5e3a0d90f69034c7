// SPDX-License-Identifier: MIT
// Tests of how names are shown in messages: unchanged unless they hold
// control characters, and then in a form no reader can take for a message.
#include "console_name.h"

#include <gtest/gtest.h>

#include <string>

namespace cart2polar {
namespace {

TEST(console_name, shows_a_name_without_control_characters_byte_for_byte) {
  const std::string names[] = {
      "pic.raw",
      "",
      "dir.old/pic.raw",
      "it's a pic.raw",
      "$'x'",
      "back\\slash",
      "\xd0\xbf\xd0\xbb.raw",  // UTF-8
      "\x80\x9b\xff.raw",      // bytes beyond ASCII are not control characters here
      " ~!\"#%&()*+,-:;<=>?@[]^`{|}",
  };
  for (const std::string &name : names) {
    EXPECT_EQ(console_name(name), name);
  }
}

TEST(console_name, quotes_a_name_with_control_characters_as_a_shell_would_take_it) {
  struct case_ {
    std::string name;
    std::string shown;
  };
  // clang-format off
  const case_ cases[] = {
      {"x\nWriting x.OUT: ok.", "'x'$'\\n''Writing x.OUT: ok.'"},
      {"\x1b[2Jpic.raw", "$'\\033''[2Jpic.raw'"},            // starts with one
      {"pic.raw\r", "'pic.raw'$'\\r'"},                      // ends with one
      {"\n", "$'\\n'"},                                      // nothing else
      {"a\t\t\x7f" "b", "'a'$'\\t\\t\\177''b'"},             // a run of them in one $'...'
      {"\a\b\v\f\x01\x1f", "$'\\a\\b\\v\\f\\001\\037'"},
      {"it's\n", "'it'\\''s'$'\\n'"},                        // a quote in the name
      {"a\nb\nc", "'a'$'\\n''b'$'\\n''c'"},
  };
  // clang-format on
  for (const case_ &c : cases) {
    EXPECT_EQ(console_name(c.name), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace cart2polar
