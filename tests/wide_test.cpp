// SPDX-License-Identifier: MIT
// Tests of the names' trip between UTF-16 and UTF-8 (windows/wide.h).
#include "windows/wide.h"

#include <gtest/gtest.h>

#include <string>

namespace cart2polar {
namespace {

// Each row is checked in both directions, so it must be a pair that converts back without loss.
// That includes lone surrogates, which take the ordinary three-byte form: D800 becomes ED A0 80.
TEST(narrow, gives_utf8_and_keeps_lone_surrogates) {
  struct case_ {
    const char *what;
    std::wstring wide;
    std::string bytes;
  };
  // The pair D835 DD31 stands for 0x10000 + (0x35 << 10) + 0x131 = U+1D531, hence four bytes and
  // not two three-byte forms.
  const case_ cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"pic.raw", "pic.raw"},
      {"two bytes", L"t\x0101st", "t\xC4\x81st"},
      {"three bytes", L"\x7EB9\x7406", "\xE7\xBA\xB9\xE7\x90\x86"},
      {"largest unit", L"\xFFFF", "\xEF\xBF\xBF"},
      {"a surrogate pair, four bytes", L"\xD835\xDD31x", "\xF0\x9D\x94\xB1x"},
      {"last character", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate", L"a\xD800", "a\xED\xA0\x80"},
      {"lone low surrogate", L"\xDC00z", "\xED\xB0\x80z"},
      {"high surrogate before a letter", L"\xDBFFq", "\xED\xAF\xBFq"},
      {"low before high: two lone ones", L"\xDC01\xD801", "\xED\xB0\x81\xED\xA0\x81"},
  };
  for (const case_ &c : cases) {
    EXPECT_EQ(narrow(c.wide), c.bytes) << c.what;
    EXPECT_EQ(widen(c.bytes), c.wide) << c.what;
  }
}

TEST(widen, gives_replacement_for_bytes_that_are_not_utf8) {
  struct case_ {
    const char *what;
    std::string bytes;
    std::wstring wide;
  };
  // Each rejected byte gives its own U+FFFD: the cut-off E7 BA gives two, F4 90 80 80 gives four.
  // A valid byte after a bad one survives, as the z after C4 does.
  const case_ cases[] = {
      {"stray continuation byte", "a\x80z", L"a\xFFFDz"},
      {"overlong slash", "\xC0\xAF", L"\xFFFD\xFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", L"\xFFFD\xFFFD\xFFFD"},
      {"cut off at the end", "x\xE7\xBA", L"x\xFFFD\xFFFD"},
      {"continuation missing", "\xC4z", L"\xFFFDz"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"lead byte never used", "\xF8!", L"\xFFFD!"},
  };
  // Only widen is checked, since U+FFFD no longer tells which byte it replaced.
  for (const case_ &c : cases) {
    EXPECT_EQ(widen(c.bytes), c.wide) << c.what;
  }
}

}  // namespace
}  // namespace cart2polar
