// cart2polar: converts a raw Cartesian texture file into its polar table.
//
// One run reads the file named by the first argument, remaps it and writes the
// result under the argument's name cut at its first '.' plus ".OUT". Every
// message goes to standard output and the exit status is 0 on every path.
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "cart2polar/remap.h"
#include "file_io.h"
#include "outname.h"

using cart2polar::texture;

int main(int argc, char **argv) {
#ifdef SIGXFSZ
  // Past a file-size limit the write then fails and is reported, and the
  // temporary file is removed, instead of the process dying mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
#endif

  std::printf("Carthesian -> polar coordinate converter, kob//.pLWn. 2007\n");
  if (argc <= 1) {
    std::printf("You need to specify an input file.\n\n");
    return 0;
  }
  const char *argument = argv[1];

  cart2polar::file_handle infile = cart2polar::open_source(argument);
  if (!infile) {
    std::printf("Error opening %s.\n\n", argument);
    return 0;
  }

  const std::unique_ptr<texture> texture_in(new (std::nothrow) texture);
  if (!texture_in) {
    std::printf("Error allocating texture space.\n\n");
    return 0;
  }
  const std::unique_ptr<texture> texture_out(new (std::nothrow) texture);
  if (!texture_out) {
    std::printf("Error allocating texture space.\n\n");
    return 0;
  }

  std::printf("Reading %s: ", argument);
  if (!cart2polar::read_source(infile, *texture_in)) {
    std::printf("Error reading %s.\n\n", argument);
    return 0;
  }
  infile.close();
  std::printf("ok.\n");

  std::printf("Remapping: ");
  cart2polar::remap_to_polar(*texture_in, *texture_out);
  std::printf("ok.\n");

  std::string outname;
  if (!cart2polar::make_outname(argument, outname)) {
    std::printf("Error creating output filename.\n\n");
    return 0;
  }

  cart2polar::pending_result outfile;
  if (!outfile.create(outname)) {
    std::printf("Error creating %s.\n\n", outname.c_str());
    return 0;
  }

  std::printf("Writing %s: ", outname.c_str());
  if (!outfile.commit(*texture_out)) {
    std::printf("Error writing %s.\n\n", outname.c_str());
    return 0;
  }
  std::printf("ok.\n\n");
  return 0;
}
