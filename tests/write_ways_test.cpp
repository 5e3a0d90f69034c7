// SPDX-License-Identifier: MIT
// Tests of the ways a result is put in place on POSIX systems, as a decision:
// each step's outcome scripted, the steps asked for and the result compared
// with what each way must do. The system calls themselves are tested from
// outside, on the built command (result_file_test).
#include "posix/write_ways.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace cart2polar::posix {
namespace {

// Steps that answer as scripted (true, "done", unless told otherwise) and
// record which were asked for, in order.
struct scripted_steps {
  // A key has to match, letter for letter, the string that a step's method passes on. A key that
  // matches none is never found, and the step then answers as if nothing were scripted. A step
  // keeps one answer for the whole case, however often it is asked for.
  std::map<std::string, std::string> answers;  // step -> "false", "unsupported" or "failed"
  // Holds the same strings that serve as keys in answers. A step asked for twice would stand here
  // twice, so a needless repeat shows up in the comparison too.
  std::vector<std::string> asked;

  // For steps that either work or do not. Any scripted word but "true" and "done" counts as false
  // here, so "failed" and "unsupported" would too.
  bool yes(const char *step) {
    // Recorded before the answer is looked up, so a step that fails is still in the list: with
    // written_back scripted "false", asked ends as {"written_back"}.
    asked.emplace_back(step);
    const auto found = answers.find(step);
    return found == answers.end() || found->second == "true" || found->second == "done";
  }
  // For steps that a system may lack altogether, which calls for another way rather than an end.
  // Unlike in yes, "true" is no word for success here: only "done" or no entry gives
  // outcome::done.
  outcome result(const char *step) {
    asked.emplace_back(step);
    const auto found = answers.find(step);
    if (found == answers.end() || found->second == "done") {
      return outcome::done;
    }
    // The two outcomes lead to different steps: after exchange, "unsupported" goes on to
    // old_under_name and rename_over, while "failed" goes on to ours_at_name, since the exchange
    // may have happened all the same.
    return found->second == "unsupported" ? outcome::unsupported : outcome::failed;
  }

  // Asked for first in the unnamed_new cases: there the file is closed only after it has its name,
  // so a late write failure has to be found before the link.
  bool written_back() { return yes("written_back"); }
  bool take_old_attributes() { return yes("take_old_attributes"); }
  // Returns nothing, so only its place in the order is tested; an answer scripted for it would
  // have no effect.
  void give_new_mode() { asked.emplace_back("give_new_mode"); }
  bool name_temporary() { return yes("name_temporary"); }
  // Comes before the rename or exchange, but after link_onto_name and name_temporary. On Linux an
  // unnamed file is given its name through its open descriptor (link_unnamed), so closing it
  // earlier would lose the file.
  bool close_file() { return yes("close_file"); }
  outcome link_onto_name() { return result("link_onto_name"); }
  outcome rename_without_replacing() { return result("rename_without_replacing"); }
  outcome link_to_name() { return result("link_to_name"); }
  bool name_is_free() { return yes("name_is_free"); }
  bool rename_over() { return yes("rename_over"); }
  outcome exchange() { return result("exchange"); }
  // Expected in two situations: something other than the old file came out of the exchange, or the
  // old file could not be removed. Both cases end with in_place false even when the way back
  // succeeds.
  outcome exchange_back() { return result("exchange_back"); }
  bool old_came_out() { return yes("old_came_out"); }
  bool old_under_name() { return yes("old_under_name"); }
  // Settles what a reported failure really did. It answers true unless scripted, so a case in
  // which the step truly had no effect must script it "false"; leaving it out describes a step
  // that took effect.
  bool ours_at_name() { return yes("ours_at_name"); }
  bool remove_temporary_name() { return yes("remove_temporary_name"); }
  bool remove_old_file() { return yes("remove_old_file"); }
  // Expected only where the exchange back failed and ours_at_name still answers true: the file
  // that came out then remains under the temporary name.
  void forget_temporary_name() { asked.emplace_back("forget_temporary_name"); }
};

using steps_list = std::vector<std::string>;

// Runs put_in_place_with once for each row of the table and checks both its result and its exact
// sequence of steps. To trace one row: remove_old_file scripted "false" lets the exchange and
// old_came_out succeed, then leads to exchange_back and the result false.
TEST(put_in_place_with, each_way_takes_its_steps_and_tells_the_truth) {
  // The rows are filled in by position, so the order of these fields is part of the table. The
  // trailing underscore is needed because case is a keyword.
  struct case_ {
    const char *what;
    way how;
    std::map<std::string, std::string> answers;
    steps_list asked;
    // The value put_in_place_with must return. False does not promise that the name was left
    // alone: in the row with no way back, our file still stands under it.
    bool in_place;
  };
  const case_ cases[] = {
      // Onto a free name, unnamed: linked straight there.
      {"unnamed new", way::unnamed_new, {}, {"written_back", "link_onto_name", "close_file"}, true},
      {"unnamed new, a late write failure",
       way::unnamed_new,
       {{"written_back", "false"}},
       {"written_back"},
       false},
      {"unnamed new, the name taken meanwhile",
       way::unnamed_new,
       {{"link_onto_name", "failed"}, {"ours_at_name", "false"}},
       {"written_back", "link_onto_name", "ours_at_name"},
       false},
      {"unnamed new, a link that reported failure but took effect",
       way::unnamed_new,
       {{"link_onto_name", "failed"}},
       {"written_back", "link_onto_name", "ours_at_name", "close_file"},
       true},

      // Onto a free name, named: renamed without replacing, else linked,
      // else looked at right before a plain rename.
      {"named new", way::named_new, {}, {"give_new_mode", "close_file", "rename_without_replacing"}, true},
      {"named new, a failed close",
       way::named_new,
       {{"close_file", "false"}},
       {"give_new_mode", "close_file"},
       false},
      {"named new, the name taken meanwhile",
       way::named_new,
       {{"rename_without_replacing", "failed"}, {"ours_at_name", "false"}},
       {"give_new_mode", "close_file", "rename_without_replacing", "ours_at_name"},
       false},
      {"named new, a rename that reported failure but took effect",
       way::named_new,
       {{"rename_without_replacing", "failed"}},
       {"give_new_mode", "close_file", "rename_without_replacing", "ours_at_name", "remove_temporary_name"},
       true},
      {"named new by a second name",
       way::named_new,
       {{"rename_without_replacing", "unsupported"}},
       {"give_new_mode", "close_file", "rename_without_replacing", "link_to_name", "remove_temporary_name"},
       true},
      {"named new by a second name whose temporary name stays",
       way::named_new,
       {{"rename_without_replacing", "unsupported"}, {"remove_temporary_name", "false"}},
       {"give_new_mode", "close_file", "rename_without_replacing", "link_to_name", "remove_temporary_name"},
       false},
      {"named new by a second name, the name taken meanwhile",
       way::named_new,
       {{"rename_without_replacing", "unsupported"}, {"link_to_name", "failed"}, {"ours_at_name", "false"}},
       {"give_new_mode", "close_file", "rename_without_replacing", "link_to_name", "ours_at_name"},
       false},
      {"named new without second names",
       way::named_new,
       {{"rename_without_replacing", "unsupported"}, {"link_to_name", "unsupported"}},
       {"give_new_mode", "close_file", "rename_without_replacing", "link_to_name", "name_is_free",
        "rename_over"},
       true},
      {"named new without second names, the name taken right before",
       way::named_new,
       {{"rename_without_replacing", "unsupported"},
        {"link_to_name", "unsupported"},
        {"name_is_free", "false"}},
       {"give_new_mode", "close_file", "rename_without_replacing", "link_to_name", "name_is_free"},
       false},

      // Over the old file: its attributes taken now, then exchanged, and
      // what came out looked at.
      {"named replace",
       way::named_replace,
       {},
       {"take_old_attributes", "close_file", "exchange", "old_came_out", "remove_old_file"},
       true},
      {"unnamed replace",
       way::unnamed_replace,
       {},
       {"take_old_attributes", "name_temporary", "close_file", "exchange", "old_came_out", "remove_old_file"},
       true},
      {"unnamed replace, no temporary name to be had",
       way::unnamed_replace,
       {{"name_temporary", "false"}},
       {"take_old_attributes", "name_temporary"},
       false},
      {"replace, another file under the name at the end of the write",
       way::named_replace,
       {{"take_old_attributes", "false"}},
       {"take_old_attributes"},
       false},
      {"replace, another file under the name at the exchange",
       way::named_replace,
       {{"old_came_out", "false"}},
       {"take_old_attributes", "close_file", "exchange", "old_came_out", "exchange_back"},
       false},
      {"replace, another file under the name and no way back",
       way::named_replace,
       {{"old_came_out", "false"}, {"exchange_back", "failed"}},
       {"take_old_attributes", "close_file", "exchange", "old_came_out", "exchange_back", "ours_at_name",
        "forget_temporary_name"},
       false},
      {"replace, a way back that reported failure but took effect",
       way::named_replace,
       {{"old_came_out", "false"}, {"exchange_back", "failed"}, {"ours_at_name", "false"}},
       {"take_old_attributes", "close_file", "exchange", "old_came_out", "exchange_back", "ours_at_name"},
       false},
      {"replace, the old file cannot be removed",
       way::named_replace,
       {{"remove_old_file", "false"}},
       {"take_old_attributes", "close_file", "exchange", "old_came_out", "remove_old_file", "exchange_back"},
       false},
      {"replace, an exchange that reported failure and did nothing",
       way::named_replace,
       {{"exchange", "failed"}, {"ours_at_name", "false"}},
       {"take_old_attributes", "close_file", "exchange", "ours_at_name"},
       false},
      {"replace, an exchange that reported failure but took effect",
       way::named_replace,
       {{"exchange", "failed"}},
       {"take_old_attributes", "close_file", "exchange", "ours_at_name", "old_came_out", "remove_old_file"},
       true},
      {"replace without exchanges",
       way::named_replace,
       {{"exchange", "unsupported"}},
       {"take_old_attributes", "close_file", "exchange", "old_under_name", "rename_over"},
       true},
      {"replace without exchanges, another file under the name right before",
       way::named_replace,
       {{"exchange", "unsupported"}, {"old_under_name", "false"}},
       {"take_old_attributes", "close_file", "exchange", "old_under_name"},
       false},
      {"replace without exchanges, a rename that reported failure but took effect",
       way::named_replace,
       {{"exchange", "unsupported"}, {"rename_over", "false"}},
       {"take_old_attributes", "close_file", "exchange", "old_under_name", "rename_over", "ours_at_name",
        "remove_temporary_name"},
       true},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so neither answers nor recorded steps carry over from the row
    // before.
    scripted_steps s;
    s.answers = c.answers;
    // Has to run before the next check, since this call is what fills s.asked. EXPECT rather than
    // ASSERT lets that check and the remaining rows run after a mismatch.
    EXPECT_EQ(put_in_place_with(c.how, s), c.in_place);
    // Compares whole lists, so a step that is missing, extra or out of order fails the row, as
    // does any step taken after the point where the way should have stopped.
    EXPECT_EQ(s.asked, c.asked);
  }
}

}  // namespace
}  // namespace cart2polar::posix
