# SPDX-License-Identifier: MIT
# Cross build for another Linux processor with Debian's cross compiler
# g++-CPU-linux-gnu, CPU given in CART2POLAR_CPU (aarch64, riscv64, s390x,
# or any other Debian names so). Tests run under qemu-user (qemu-CPU), which
# finds the target's C and C++ libraries under /usr/CPU-linux-gnu; the
# command-line tests start the tool through it too. Without qemu-CPU (as
# for i686, whose emulator is qemu-i386) the programs run natively; the
# preset i686 links every program statically to that end.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DCART2POLAR_CPU=aarch64
#   cmake --build build-arm && ctest --test-dir build-arm --output-on-failure
if(NOT CART2POLAR_CPU)
  message(FATAL_ERROR "cmake/linux-cross.cmake needs -DCART2POLAR_CPU=<Debian's name of the processor>")
endif()
# The checks' own small builds read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CART2POLAR_CPU)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CART2POLAR_CPU})

set(CMAKE_C_COMPILER ${CART2POLAR_CPU}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${CART2POLAR_CPU}-linux-gnu-g++)

set(CART2POLAR_TARGET_ROOT /usr/${CART2POLAR_CPU}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${CART2POLAR_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CART2POLAR_QEMU qemu-${CART2POLAR_CPU})
if(CART2POLAR_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CART2POLAR_QEMU} -L ${CART2POLAR_TARGET_ROOT})
endif()
