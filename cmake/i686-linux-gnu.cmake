# SPDX-License-Identifier: MIT
# Cross build for 32-bit x86 Linux (i686) with Debian's g++-i686-linux-gnu:
# the 32-bit build whose tests show that files and inode numbers past 32 bits
# are handled. Every program is linked statically (below), so the command and
# the tests run natively on an x86-64 kernel; where the kernel runs no 32-bit
# programs, add -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-i386.
#
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
#   cmake --build build-i686 && ctest --test-dir build-i686 --output-on-failure
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CART2POLAR_TARGET_ROOT /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${CART2POLAR_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program of the build static, the tests too, so that none needs the
# target's dynamic loader on the machine that runs it; and qemu-i386 (7.2)
# hangs a dynamically linked i386 program when it starts its first thread.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
