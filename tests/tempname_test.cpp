// SPDX-License-Identifier: MIT
// Tests of the temporary names a result is written under first.
#include "tempname.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace cart2polar {
namespace {

TEST(make_tempname, names_the_process_and_an_unpredictable_part) {
  struct case_ {
    unsigned long process;
    std::uint64_t unpredictable;
    std::string tempname;
  };
  const case_ cases[] = {
      {7, 0, ".cart2polar-7-0000000000000000.tmp"},
      {4194304, 0x0123456789ABCDEFULL, ".cart2polar-4194304-0123456789abcdef.tmp"},
      {12, 0xFFFFFFFFFFFFFFFFULL, ".cart2polar-12-ffffffffffffffff.tmp"},
      // The largest process number Windows gives.
      {4294967295UL, 0xFEDCBA9876543210ULL, ".cart2polar-4294967295-fedcba9876543210.tmp"},
  };
  for (const case_ &c : cases) {
    tempname_text name;
    make_tempname(c.process, c.unpredictable, name);
    EXPECT_EQ(std::string(name.text), c.tempname) << c.process << " " << c.unpredictable;
  }
}

TEST(unpredictable_bits, differ_from_draw_to_draw) {
  // Two equal draws of 64 random bits are a chance of one in 2^64; so is
  // a draw of a whole word of zeros or of ones.
  std::set<std::uint64_t> drawn;
  for (int i = 0; i < 16; ++i) {
    drawn.insert(unpredictable_bits());
  }
  EXPECT_EQ(drawn.size(), 16u);
  EXPECT_EQ(drawn.count(0), 0u);
  EXPECT_EQ(drawn.count(~std::uint64_t{0}), 0u);
}

TEST(take_tempname, tries_a_new_name_while_one_is_taken_and_gives_up_in_time) {
  struct case_ {
    const char *what;
    int taken;      // this many tries find their name taken
    name_try then;  // what the try after them gives
    bool made;
    int tries;
  };
  const case_ cases[] = {
      {"first name free", 0, name_try::made, true, 1},
      {"three names taken", 3, name_try::made, true, 4},
      {"a failure another name would not mend", 2, name_try::failed, false, 3},
      {"every name taken", tempname_tries, name_try::made, false, tempname_tries},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> names;
    std::string last;
    int tries = 0;
    tempname_text taken{};
    std::strcpy(taken.text, "stale");
    const bool made = take_tempname(42, taken, [&](const char *tempname) {
      last = tempname;
      names.insert(tempname);
      return ++tries <= c.taken ? name_try::taken : c.then;
    });
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(std::string(taken.text), c.made ? last : std::string());  // the name made, or none
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(c.tries));  // a new name each try
    for (const std::string &name : names) {
      EXPECT_EQ(name.rfind(".cart2polar-42-", 0), 0u) << name;
    }
  }
}

}  // namespace
}  // namespace cart2polar
