# SPDX-License-Identifier: MIT
# Cross build for IBM Z Linux (s390x, big-endian) with Debian's
# g++-s390x-linux-gnu. Tests run under qemu-user, which finds the target's C
# and C++ libraries under /usr/s390x-linux-gnu; the command-line tests start
# the tool through it too.
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#   cmake --build build-s390x && ctest --test-dir build-s390x --output-on-failure
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CART2POLAR_TARGET_ROOT /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${CART2POLAR_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CART2POLAR_QEMU qemu-s390x)
if(CART2POLAR_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CART2POLAR_QEMU} -L ${CART2POLAR_TARGET_ROOT})
endif()
