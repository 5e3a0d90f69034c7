// SPDX-License-Identifier: MIT
// The ways a result is put in place on Linux and other POSIX systems: which
// one a run takes is decided once, when the result is created; each is one
// sequence of steps, written here once, the steps themselves given by the
// caller (system_posix.cpp makes the system calls; the tests count them).
//
// Promises kept by every way: a name that was free when it was looked at is
// taken only while still free; a replace replaces only the file that was
// looked at, with its attributes as they are when the result is put in
// place (never wider); and "done" means the result is under its name and no
// temporary name of this run is left.
#ifndef CART2POLAR_POSIX_WRITE_WAYS_H
#define CART2POLAR_POSIX_WRITE_WAYS_H

namespace cart2polar::posix {

/// The ways of writing, each a temporary file and a name.
enum class way {
  unnamed_new,      // a file without a name, linked straight onto the free name
  unnamed_replace,  // a file without a name, given a temporary name, then exchanged with the old file
  named_new,        // a temporary name from the start, renamed onto the free name without replacing
  named_replace,    // a temporary name from the start, exchanged with the old file
};

/// The way a run takes: unnamed where the system gives files without a name,
/// replace where a file stood under the result's name when it was looked at.
constexpr way way_of_writing(bool unnamed, bool replaces) {
  if (unnamed) {
    return replaces ? way::unnamed_replace : way::unnamed_new;
  }
  return replaces ? way::named_replace : way::named_new;
}

/// Whether the way writes under a temporary name from the start.
constexpr bool named_from_the_start(way w) { return w == way::named_new || w == way::named_replace; }

/// What a step that the system may not offer gave.
enum class outcome {
  done,
  unsupported,  // the system or the file system has no such call: the next way is taken
  failed,       // it reported failure, which may be untrue: the name is looked at
};

/// Puts the result in place the way w, with the steps of s:
///   written_back()             asks for any failure the system reports only late
///   take_old_attributes()      reads the old file as it is now: false unless it is
///                              the one looked at; gives them (or narrower) to the new one
///   give_new_mode()            a new file's mode (where that fails, it stays private)
///   name_temporary()           holds signals and gives the file a temporary name
///   close_file()               closes it, reporting a failed write
///   link_onto_name()           links the unnamed file to the free name
///   rename_without_replacing() renames the temporary name to the free name
///   link_to_name()             a second name, the result's, for the temporary file
///   name_is_free()             looks once more at the name, right before a rename
///   rename_over()              renames the temporary name over what stands there
///   exchange()                 exchanges the temporary name and the result's
///   exchange_back()            the same, to undo it
///   old_came_out()             the file now under the temporary name is the one looked
///                              at, its attributes as taken
///   old_under_name()           the same of the file under the result's name
///   ours_at_name()             the result's name holds the new file
///   remove_temporary_name()    the temporary name, unless it holds another file now;
///                              false while the new file still has it
///   remove_old_file()          the old file, exchanged out under the temporary name
///   forget_temporary_name()    it holds a file that is not to be removed
/// Gives true once the result is in place and no temporary name is left.
template <typename steps>
bool put_in_place_with(way w, steps &s) {
  switch (w) {
    case way::unnamed_new:
      // Nothing removes it from the name again: another run may have
      // replaced it meanwhile.
      if (!s.written_back() || (s.link_onto_name() != outcome::done && !s.ours_at_name())) {
        return false;
      }
      (void)s.close_file();  // written back already
      return true;
    case way::named_new:
      s.give_new_mode();
      if (!s.close_file()) {
        return false;
      }
      switch (s.rename_without_replacing()) {
        case outcome::done:
          return true;
        case outcome::failed:
          return s.ours_at_name() && s.remove_temporary_name();
        case outcome::unsupported:
          break;
      }
      // A second name refuses a taken name as well; the first is removed
      // then. Once the result has its name, it keeps it.
      switch (s.link_to_name()) {
        case outcome::done:
          return s.remove_temporary_name();
        case outcome::failed:
          return s.ours_at_name() && s.remove_temporary_name();
        case outcome::unsupported:
          break;
      }
      // A file system without second names (FAT): the name is looked at once
      // more right before the rename, which is all such a system allows.
      return s.name_is_free() && (s.rename_over() || (s.ours_at_name() && s.remove_temporary_name()));
    case way::unnamed_replace:
    case way::named_replace:
      if (!s.take_old_attributes()) {
        return false;
      }
      if (w == way::unnamed_replace && !s.name_temporary()) {
        return false;
      }
      if (!s.close_file()) {
        return false;
      }
      switch (s.exchange()) {
        case outcome::done:
          break;
        case outcome::failed:
          if (!s.ours_at_name()) {
            return false;
          }
          break;
        case outcome::unsupported:
          // Nothing tells what a rename replaces: the name is looked at once
          // more right before it.
          return s.old_under_name() && (s.rename_over() || (s.ours_at_name() && s.remove_temporary_name()));
      }
      // The old file came out under the temporary name; anything else (a
      // file put there since, or the old one with narrower attributes) is
      // put back, and nothing is replaced.
      if (s.old_came_out() && s.remove_old_file()) {
        return true;
      }
      if (s.exchange_back() != outcome::done && s.ours_at_name()) {
        s.forget_temporary_name();  // what came out stays under it, never removed
      }
      return false;
  }
  return false;
}

}  // namespace cart2polar::posix

#endif  // CART2POLAR_POSIX_WRITE_WAYS_H
