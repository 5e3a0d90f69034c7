/* SPDX-License-Identifier: MIT */
/* The least a conversion's file handling can be: read the texture and write
   it out again, unchecked, through stdio, with no remap. The whole-run
   scripts time cart2polar against it. */
#include <stdio.h>

static unsigned char texture[65536];

int main(int argc, char **argv) {
  FILE *in = fopen(argv[1], "rb");
  fread(texture, 1, sizeof texture, in);
  fclose(in);
  FILE *out = fopen("sample.OUT", "wb");
  fwrite(texture, 1, sizeof texture, out);
  fclose(out);
  return argc > 1 ? 0 : 1;
}
