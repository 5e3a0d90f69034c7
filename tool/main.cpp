// SPDX-License-Identifier: MIT
// cart2polar: converts a raw Cartesian texture file into its polar table.
//
// One run reads the file named by the first argument, remaps it and writes the
// result under the argument's name cut at its first '.' plus ".OUT". Every
// message goes to standard output and the exit status is 0 on every path.
// This file is the policy: which failure prints which message, and when.
#include <memory>
#include <new>
#include <string>

#include "cart2polar/remap.h"
#include "console_name.h"
#include "outname.h"
#include "system.h"

using cart2polar::print;
using cart2polar::texture;

namespace {

// One run; main() below ends every allocation that fails in it.
void convert(int argc, char **argv) {
  print("Carthesian -> polar coordinate converter, kob//.pLWn. 2007\n");
  std::string argument;
  if (!cart2polar::first_argument(argc, argv, argument)) {
    print("You need to specify an input file.\n\n");
    return;
  }

  // The name as messages show it; the files are opened by the name itself.
  const std::string shown = cart2polar::console_name(argument);

  cart2polar::source_file infile;
  if (!infile.open(argument)) {
    print("Error opening " + shown + ".\n\n");
    return;
  }

  // Two blocks rather than one of both: a block of 128 KiB or more is a
  // mapping of its own in glibc's allocator, whose making and unmapping cost
  // a whole run about 4 per cent. The second is not asked for when the first
  // cannot be had.
  const std::unique_ptr<texture> in(new (std::nothrow) texture);
  const std::unique_ptr<texture> out(in ? new (std::nothrow) texture : nullptr);
  if (!in || !out) {
    print("Error allocating texture space.\n\n");
    return;
  }
  texture &texture_in = *in;
  texture &texture_out = *out;

  print("Reading " + shown + ": ");
  if (!infile.read(texture_in)) {
    print("Error reading " + shown + ".\n\n");
    return;
  }
  infile.close();
  print("ok.\n");

  print("Remapping: ");
  cart2polar::remap_to_polar(texture_in, texture_out);
  print("ok.\n");

  std::string outname;
  if (!cart2polar::make_outname(argument.c_str(), outname)) {
    print("Error creating output filename.\n\n");
    return;
  }

  // Every message from here on is made before the temporary file exists:
  // nothing is allocated while it does, so a heap that runs out cannot leave
  // it behind.
  const std::string shown_outname = cart2polar::console_name(outname);
  const std::string not_created = "Error creating " + shown_outname + ".\n\n";
  const std::string writing = "Writing " + shown_outname + ": ";
  const std::string not_written = "Error writing " + shown_outname + ".\n\n";

  // Everything the system may refuse about the name is found here, before
  // "Writing" is printed and before anything is written.
  cart2polar::result_file outfile;
  if (!outfile.create(outname)) {
    print(not_created);
    return;
  }

  print(writing);
  if (!outfile.write(texture_out) || !outfile.put_in_place()) {
    // The temporary file is gone before the message, which a stopped
    // console may hold up.
    outfile.discard();
    print(not_written);
    return;
  }
  print("ok.\n\n");
}

}  // namespace

int main(int argc, char **argv) {
  cart2polar::start_process();
  try {
    convert(argc, argv);
  } catch (const std::bad_alloc &) {
    // Memory for a name or a message that cannot be had ends the run as
    // every failure does; any temporary file was discarded on the way here.
    print("Error allocating texture space.\n\n");
  }
  return 0;
}
