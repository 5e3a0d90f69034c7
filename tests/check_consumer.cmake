# SPDX-License-Identifier: MIT
# Builds a program that uses the remap library installed by check_install.cmake,
# in one of the ways a user would (WAY: cmake, pkg-config or meson), runs it on
# the sample and checks that its table is the installed command's, byte for
# byte. The program also checks that version.h agrees with the version the
# package reports. Prints "SKIPPED:" when the way's tool is not installed.
#
# The scratch prefix, PREFIX, was given at install time, not when the build was
# configured, and holds a space: each way must find the tree there, the space
# kept inside one argument.
#
# SOURCE, WORK, CONFIG, LIBDIR, PREFIX, CXX, CXX_FLAGS, GENERATOR.
cmake_policy(VERSION 3.16)
set(prefix "${PREFIX}")
set(dir ${WORK}/${WAY})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
set(consumer_source ${SOURCE}/tests/consumer)
# A shared library is found through LD_LIBRARY_PATH where no run path leads to it.
set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
    LD_LIBRARY_PATH=${prefix}/${LIBDIR})

set(run_directory ${dir})
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

if(WAY STREQUAL "cmake")
  run(${CMAKE_COMMAND} -S ${consumer_source} -B ${dir}/build -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
  run(${CMAKE_COMMAND} --build ${dir}/build --config ${CONFIG})
  set(consumer ${dir}/build/consumer)
elseif(WAY STREQUAL "pkg-config")
  find_program(pkg_config pkg-config)
  if(NOT pkg_config)
    message(STATUS "SKIPPED: pkg-config is not installed")
    return()
  endif()
  # The flags lead to the scratch prefix. A user types
  # c++ app.cpp $(pkg-config --cflags --libs cart2polar); here the shell reads
  # them as pkg-config writes them (eval keeps the escaped space).
  run(${env} sh ${CMAKE_CURRENT_LIST_DIR}/check_pkg_config_flags.sh "${prefix}" ${LIBDIR})
  run(${env} sh -c [=[
v="$(pkg-config --modversion cart2polar)" && d="-DCART2POLAR_EXPECTED_VERSION=\"$v\"" &&
eval "\"\$1\" $3 \"\$2\" -o consumer \"\$d\" $(pkg-config --cflags --libs cart2polar)"
]=] sh ${CXX} ${consumer_source}/consumer.cpp "${CXX_FLAGS}")
  set(consumer ${dir}/consumer)
elseif(WAY STREQUAL "meson")
  find_program(meson meson)
  if(NOT meson)
    message(STATUS "SKIPPED: meson is not installed")
    return()
  endif()
  run(${env} CXX=${CXX} "CXXFLAGS=${CXX_FLAGS}" "LDFLAGS=${CXX_FLAGS}" ${meson} setup ${dir}/build ${consumer_source})
  run(${meson} compile -C ${dir}/build)
  set(consumer ${dir}/build/consumer)
else()
  message(FATAL_ERROR "unknown WAY: ${WAY}")
endif()

run(${env} ${consumer} ${WORK}/sample.raw ${dir}/consumer.OUT)
run(${CMAKE_COMMAND} -E compare_files ${dir}/consumer.OUT ${WORK}/expected.OUT)
