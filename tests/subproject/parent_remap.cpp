// SPDX-License-Identifier: MIT
// The parent project's own program named remap: prints its name.
#include <cstdio>

int main() {
  std::puts("parent remap");
  return 0;
}
