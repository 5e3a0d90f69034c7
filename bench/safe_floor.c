/* SPDX-License-Identifier: MIT */
/* The least a safe conversion's file handling can be: the system calls
   cart2polar makes to read a texture and put a result in place, with none of
   its checks and no remap. The source is read, the folder opened, the table
   written to an unnamed file there (O_TMPFILE) and given the result's name:
   in one step, or with "replace" as the second argument over an old file,
   under a temporary name first and then by a rename. Then the console text
   in one write. The whole-run scripts time cart2polar against it.

   Built as C++ and linked with the remap library (bench/whole_run.sh builds
   it both ways), it also remaps the texture into a second one and writes
   that: all the work a conversion must do, still with none of the checks.
   Built as C with SAFE_FLOOR_OFFSETS defined and the generated
   safe_floor_offsets.h on the include path (bench/offset_table_source.cpp
   writes it), it gathers the second texture through that table of every
   cell's source offset, stored in the program: the same table, with the
   least work a remap can do and no maths library.

   usage: safe_floor SOURCE [replace] */
#ifndef _GNU_SOURCE /* C++ compilers define it */
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <stdio.h> /* renameat */
#include <unistd.h>

#ifdef __cplusplus
#include "cart2polar/remap.h"

static cart2polar::texture texture, table;
static unsigned char *const source = texture.data();
static const unsigned char *const result = table.data();
#elif defined(SAFE_FLOOR_OFFSETS)
#include "safe_floor_offsets.h" /* static const unsigned short offsets[65536] */

static unsigned char texture[65536], table[65536];
static unsigned char *const source = texture;
static const unsigned char *const result = table;
#else
static unsigned char texture[65536];
static unsigned char *const source = texture;
static const unsigned char *const result = texture;
#endif

static const char message[] =
    "Carthesian -> polar coordinate converter, kob//.pLWn. 2007\n"
    "Reading sample.raw: ok.\nRemapping: ok.\nWriting sample.OUT: ok.\n\n";

int main(int argc, char **argv) {
  /* The result's name: the argument cut at its first '.', and ".OUT". */
  char outname[4096];
  size_t n = 0;
  for (; argv[1][n] != '\0' && argv[1][n] != '.' && n < sizeof outname - 5; ++n) {
    outname[n] = argv[1][n];
  }
  outname[n] = '.', outname[n + 1] = 'O', outname[n + 2] = 'U', outname[n + 3] = 'T';
  outname[n + 4] = '\0';

  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  read(in, source, 65536);
  close(in);
#ifdef __cplusplus
  cart2polar::remap_to_polar(texture, table);
#elif defined(SAFE_FLOOR_OFFSETS)
  for (size_t i = 0; i < 65536; ++i) {
    table[i] = (unsigned char)((texture[offsets[i]] & 0x0F) << 2);
  }
#endif

  int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int out = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  write(out, result, 65536);
  char path[32] = "/proc/self/fd/";
  /* out is below 10 here: one digit. */
  path[14] = (char)('0' + out);
  path[15] = '\0';
  if (argc > 2) {
    linkat(AT_FDCWD, path, folder, ".safe_floor.tmp", AT_SYMLINK_FOLLOW);
    renameat(folder, ".safe_floor.tmp", folder, outname);
  } else {
    linkat(AT_FDCWD, path, folder, outname, AT_SYMLINK_FOLLOW);
  }
  close(out);
  close(folder);
  write(1, message, sizeof message - 1);
  return 0;
}
