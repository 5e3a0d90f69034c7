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
      "\xd0\xbf\xd0\xbb.raw",          // UTF-8
      "\xc2\xa0\xc3\xbf.raw",          // U+00A0 and U+00FF, just past the controls
      "\xe2\x80\x9b\xe2\x80\x85.raw",  // U+201B and U+2005: 0x9B and 0x85 inside a character
      "\xf0\x9f\x98\x80.raw",          // outside the basic plane
      "\xa0\xff\xc1\xf5.raw",          // bytes that are not UTF-8 but no control characters either
      "\xe2\xa2",                      // a cut-off character, no control byte in it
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
      // C1 controls: U+009B is the one-character escape, U+0085 a line end.
      {"\xc2\x9b" "2Jpic.raw", "$'\\302\\233''2Jpic.raw'"},
      {"x\xc2\x85y.raw", "'x'$'\\302\\205''y.raw'"},
      {"\xc2\x80\xc2\x9f", "$'\\302\\200\\302\\237'"},       // the first and the last
      {"\x1b\xc2\x9b" "A", "$'\\033\\302\\233''A'"},         // one run of both kinds
      // Bytes 0x80 to 0x9F that belong to no character, in a name that is not UTF-8.
      {"a\x9b" "2J.raw", "'a'$'\\233''2J.raw'"},
      {"\x80\x9b\xff.raw", "$'\\200\\233''\xff.raw'"},
      {"\xe2\x80", "'\xe2'$'\\200'"},                        // a character cut off after its C1-looking byte
      {"\xc1\x9b", "'\xc1'$'\\233'"},                        // an overlong form of ESC + '['
      {"\xe0\x80\x9b", "'\xe0'$'\\200\\233'"},               // another one
      {"\xf4\x90\x80\x80", "'\xf4'$'\\220\\200\\200'"},      // past U+10FFFF
  };
  // clang-format on
  for (const case_ &c : cases) {
    EXPECT_EQ(console_name(c.name), c.shown) << c.name;
  }
}

TEST(console_name, shows_a_lone_surrogate_as_the_platform_holds_it) {
  struct case_ {
    std::string name;     // a lone surrogate in its three-byte form
    std::string windows;  // a UTF-16 name: U+FFFD, and the message stays UTF-8
    std::string posix;    // bytes: three that belong to no character, the last a C1 byte
  };
  // clang-format off
  const case_ cases[] = {
      {"a\xed\xa0\x80" "b.raw", "a\xef\xbf\xbd" "b.raw", "'a\xed\xa0'$'\\200''b.raw'"},
      {"\xed\xbf\xbfz", "\xef\xbf\xbdz", "\xed\xbf\xbfz"},
      {"\xed\xb0\x81\xed\xa0\x81", "\xef\xbf\xbd\xef\xbf\xbd", "'\xed\xb0'$'\\201''\xed\xa0'$'\\201'"},
      {"\xed\xa0\x80\n", "'\xef\xbf\xbd'$'\\n'", "'\xed\xa0'$'\\200\\n'"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf"},  // U+D7FF, the character before them
  };
  // clang-format on
  for (const case_ &c : cases) {
#ifdef _WIN32
    EXPECT_EQ(console_name(c.name), c.windows) << c.name;
#else
    EXPECT_EQ(console_name(c.name), c.posix) << c.name;
#endif
  }
}

}  // namespace
}  // namespace cart2polar
