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

int main(int argc, char **argv) {
  cart2polar::start_process();

  print("Carthesian -> polar coordinate converter, kob//.pLWn. 2007\n");
  std::string argument;
  if (!cart2polar::first_argument(argc, argv, argument)) {
    print("You need to specify an input file.\n\n");
    return 0;
  }

  // The name as messages show it; the files are opened by the name itself.
  const std::string shown = cart2polar::console_name(argument);

  cart2polar::source_file infile;
  if (!infile.open(argument)) {
    print("Error opening " + shown + ".\n\n");
    return 0;
  }

  // Both textures in one block: one request, and one message when it fails.
  struct textures {
    texture in;
    texture out;
  };
  const std::unique_ptr<textures> held(new (std::nothrow) textures);
  if (!held) {
    print("Error allocating texture space.\n\n");
    return 0;
  }
  texture &texture_in = held->in;
  texture &texture_out = held->out;

  print("Reading " + shown + ": ");
  if (!infile.read(texture_in)) {
    print("Error reading " + shown + ".\n\n");
    return 0;
  }
  infile.close();
  print("ok.\n");

  print("Remapping: ");
  cart2polar::remap_to_polar(texture_in, texture_out);
  print("ok.\n");

  std::string outname;
  if (!cart2polar::make_outname(argument.c_str(), outname)) {
    print("Error creating output filename.\n\n");
    return 0;
  }

  // Everything the system may refuse about the name is found here, before
  // "Writing" is printed and before anything is written.
  const std::string shown_outname = cart2polar::console_name(outname);
  cart2polar::result_file outfile;
  if (!outfile.create(outname)) {
    print("Error creating " + shown_outname + ".\n\n");
    return 0;
  }

  print("Writing " + shown_outname + ": ");
  if (!outfile.write(texture_out) || !outfile.put_in_place()) {
    print("Error writing " + shown_outname + ".\n\n");
    return 0;
  }
  print("ok.\n\n");
  return 0;
}
