// SPDX-License-Identifier: MIT
// What the command needs of the operating system: its argument, the console,
// the source file and the result file.
//
// Each platform implements all of it in one file, chosen by the build:
// system_posix.cpp and system_windows.cpp. Nothing here prints a message of
// the program's own; main() decides which failure the user hears about.
//
// A result is written so that no reader ever sees a partial file under its
// name and nothing that stood there is lost:
//   1. look at the name: refuse what the system would refuse when the
//      result is put in place (a folder, a write-protected file, a name too
//      long ...), so that nothing is written in vain;
//   2. create a temporary file in the result's folder; one that has a name
//      from the start may be made only as writing begins, so that nothing
//      is printed while it exists;
//   3. write the table to it;
//   4. learn of any failure the system reports only late (on closing), then
//      put it in place under the result's name in one step, carrying the
//      permissions (and, where the caller may set them, owner and group) of
//      the file it replaces as they are then; a name that was free when it
//      was looked at must still be free then, and a file that stood there
//      must still be the one looked at, or what stands there is left as it
//      is and the write fails;
//   5. or else discard it: nothing is left behind, the old file is untouched.
//
// Never wider: at no step may the temporary file, or the result it becomes,
// be open to anyone the old file (or, for a new result, a new file) was not.
// What cannot be kept is narrowed instead; where a narrowing itself fails,
// the write fails. Never lost: any system call of any step may fail, and a
// name may change between two steps; either leaves the old file as it was.
// A call that reports failure though it took effect is told apart by which
// file stands under the name, so that the message tells the truth.
#ifndef CART2POLAR_SYSTEM_H
#define CART2POLAR_SYSTEM_H

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "cart2polar/remap.h"

namespace cart2polar {

/// Prepares the process before anything else runs: a signal or a closed
/// console must never leave a partial file or kill a write half-way.
void start_process();

/// The first argument after the program name as the bytes of the name the
/// file calls below open (UTF-8 on Windows, exactly as typed). Gives false
/// when there is none.
bool first_argument(int argc, char **argv, std::string &argument);

/// Writes text to standard output, '\n' ending each line (CR LF on Windows).
/// A console that is closed or a reader that quit costs nothing: failures
/// are ignored.
void print(std::string_view text);

// Each file below keeps its platform's own state, which only that platform's
// file defines: the interface carries its size alone. The platform's file
// makes the state in the room when the file object is made, and checks at
// compile time that it fits.
template <std::size_t size>
class state_room {
 public:
  template <typename state>
  void make() {
    static_assert(sizeof(state) <= size && alignof(state) <= alignof(std::max_align_t), "room for the state");
    new (bytes_) state;
  }
  template <typename state>
  state &get() {
    return *std::launder(reinterpret_cast<state *>(bytes_));
  }
  template <typename state>
  void destroy() {
    get<state>().~state();
  }

 private:
  alignas(std::max_align_t) unsigned char bytes_[size]{};
};

/// The source texture file, read once in one block.
class source_file {
 public:
  source_file();
  source_file(const source_file &) = delete;
  source_file &operator=(const source_file &) = delete;
  ~source_file();

  /// Opens name for reading. Gives false when it cannot be opened or is not a
  /// file that holds data (a folder; on Windows, a device such as CON or COM1).
  bool open(const std::string &name);

  /// Reads the first texture_size bytes into texture_in; texels past the end
  /// of a shorter file are set to 0. Gives false on an I/O error, as opposed
  /// to reaching the end of the file.
  bool read(texture &texture_in);

  /// Closes the file now; closing twice is harmless.
  void close();

 private:
  struct state;
  state &own();
  state_room<64> room_;
};

/// A result on its way to its name; see the steps at the top of this file.
/// Discarded when it goes out of scope before put_in_place() succeeded.
class result_file {
 public:
  result_file();
  result_file(const result_file &) = delete;
  result_file &operator=(const result_file &) = delete;
  ~result_file();

  /// Steps 1 and 2. Gives false, having changed nothing, when the system
  /// refuses outname or the temporary file cannot be made beside it (where
  /// it is made only by write(), when nothing says it could be).
  bool create(const std::string &outname);

  /// Step 3, and step 2 where it was left to writing: writes the whole
  /// texture to the temporary file, which stays open. Gives false when any
  /// part of it fails.
  bool write(const texture &texture_out);

  /// Step 4. Gives false when the system reports a failed write only now or
  /// the name cannot be taken over; nothing is replaced then.
  bool put_in_place();

  /// Step 5: removes the temporary file, if there still is one.
  void discard();

 private:
  struct state;
  state &own();
  state_room<512> room_;
};

}  // namespace cart2polar

#endif  // CART2POLAR_SYSTEM_H
