#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI stage: the cross build for one Linux processor (ARCH: aarch64, riscv64 or
# s390x, the last one big-endian) with its toolchain file in cmake/, its tests
# run under qemu-user with hard time limits, and the emulated command's table
# of the bundled sample compared with the native build's, byte for byte.
#
#   .ci/stage_cross.sh ARCH [NATIVE_BUILD_DIR]   # default build; skipped when it has no cart2polar
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="$(nproc)"
arch="${1:-}"
native=""
if [ -d "${2:-build}" ]; then
  native="$(cd "${2:-build}" && pwd)"
fi
case "$arch" in
  aarch64) machine='AArch64' ;;
  riscv64) machine='RISC-V' ;;
  s390x) machine='IBM S/390' ;;
  *)
    echo "usage: $0 aarch64|riscv64|s390x [NATIVE_BUILD_DIR]" >&2
    exit 2
    ;;
esac
build="build-$arch"
emulator="qemu-$arch"
command -v "$arch-linux-gnu-g++" >/dev/null || { echo "$arch-linux-gnu-g++ is not installed"; exit 1; }
command -v "$emulator" >/dev/null || { echo "$emulator is not installed"; exit 1; }

timeout 300 cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$arch-linux-gnu.cmake"
timeout 1200 cmake --build "$build" -j"$jobs"
# The command is the target's, and s390x's is big-endian.
"$arch-linux-gnu-readelf" -h "$build/cart2polar" | tee "$build/elf-header.txt"
grep -q "Machine: *$machine" "$build/elf-header.txt"
if [ "$arch" = s390x ]; then
  grep -q 'big endian' "$build/elf-header.txt"
fi
interpreter="$("$arch-linux-gnu-readelf" -l "$build/cart2polar" | grep 'program interpreter' || true)"
echo "$build/cart2polar: ${interpreter:-no program interpreter, linked statically}"
timeout 1200 ctest --test-dir "$build" --output-on-failure --timeout 300

# The same table as the native command's.
if [ -n "$native" ] && [ -x "$native/cart2polar" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  mkdir "$scratch/native" "$scratch/emulated"
  cp examples/sample.raw "$scratch/native/"
  cp examples/sample.raw "$scratch/emulated/"
  (cd "$scratch/native" && "$native/cart2polar" sample.raw >console.txt)
  (cd "$scratch/emulated" && timeout 300 "$emulator" -L "/usr/$arch-linux-gnu" "$root/$build/cart2polar" sample.raw >console.txt)
  cmp "$scratch/native/console.txt" "$scratch/emulated/console.txt"
  cmp "$scratch/native/sample.OUT" "$scratch/emulated/sample.OUT"
  echo "$arch: the same table of the sample as $native/cart2polar"
fi
