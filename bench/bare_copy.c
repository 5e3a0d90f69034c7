/* SPDX-License-Identifier: MIT */
/* The least a conversion's file handling can be: read the texture and write
   it out again under the result's name (the argument cut at its first '.',
   and ".OUT"), unchecked, through stdio, with no remap. The whole-run
   scripts time cart2polar against it. */
#include <stdio.h>
#include <string.h>

static unsigned char texture[65536];

int main(int argc, char **argv) {
  char outname[4096];
  size_t n = strcspn(argv[1], ".");
  n = n < sizeof outname - 5 ? n : sizeof outname - 5;
  memcpy(outname, argv[1], n);
  memcpy(outname + n, ".OUT", 5);
  FILE *in = fopen(argv[1], "rb");
  fread(texture, 1, sizeof texture, in);
  fclose(in);
  FILE *out = fopen(outname, "wb");
  fwrite(texture, 1, sizeof texture, out);
  fclose(out);
  return argc > 1 ? 0 : 1;
}
