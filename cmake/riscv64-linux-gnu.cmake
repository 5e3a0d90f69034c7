# SPDX-License-Identifier: MIT
# Cross build for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu. Tests
# run under qemu-user, which finds the target's C and C++ libraries under
# /usr/riscv64-linux-gnu; the command-line tests start the tool through it too.
#
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
#   cmake --build build-riscv64 && ctest --test-dir build-riscv64 --output-on-failure
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)

set(CART2POLAR_TARGET_ROOT /usr/riscv64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${CART2POLAR_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CART2POLAR_QEMU qemu-riscv64)
if(CART2POLAR_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CART2POLAR_QEMU} -L ${CART2POLAR_TARGET_ROOT})
endif()
