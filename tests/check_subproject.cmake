# SPDX-License-Identifier: MIT
# Configures, builds and installs the parent project of tests/subproject with
# cart2polar as its subproject (WAY: add_subdirectory, or FetchContent of the
# commit checked out in SOURCE), and checks what that gives: the parent's own
# remap runs, its app remaps the sample exactly as the cart2polar command
# (TOOL) does, the build has no CPack configuration, and the install holds
# cart2polar's library files only when INSTALL is ON, and the command in no
# case.
#
# SOURCE, WORK, WAY, INSTALL, TOOL, SHARED, GENERATOR, CXX, CXX_FLAGS.
cmake_policy(VERSION 3.16)
set(build ${WORK}/build)
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(run_directory ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(options -DCART2POLAR_SOURCE=${SOURCE} -DWAY=${WAY} -DBUILD_SHARED_LIBS=${SHARED}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
if(WAY STREQUAL "FetchContent")
  # FetchContent takes the commit checked out in SOURCE, as the README shows
  # it: changes not committed yet are not in it.
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} rev-parse --verify HEAD
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  endif()
  if(NOT GIT_FOUND OR NOT status EQUAL 0)
    message(STATUS "SKIPPED: FetchContent needs a git checkout of cart2polar")
    return()
  endif()
  list(APPEND options -DCART2POLAR_COMMIT=${commit})
endif()
if(INSTALL)
  list(APPEND options -DCART2POLAR_INSTALL=ON)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/subproject -B ${build} -G ${GENERATOR} ${options})
run(${CMAKE_COMMAND} --build ${build})

run(${build}/remap)
if(NOT output STREQUAL "parent remap\n")
  message(FATAL_ERROR "the parent's remap printed '${output}'")
endif()
file(COPY ${SOURCE}/examples/sample.raw DESTINATION ${WORK})
run(${build}/app ${WORK}/sample.raw ${WORK}/app.OUT)
run(${TOOL} sample.raw)
run(${CMAKE_COMMAND} -E compare_files ${WORK}/app.OUT ${WORK}/sample.OUT)

if(EXISTS ${build}/CPackConfig.cmake OR EXISTS ${build}/CPackSourceConfig.cmake)
  message(FATAL_ERROR "cart2polar added CPack settings to the parent's build")
endif()

run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
# The library's files, wherever the parent's GNUInstallDirs put the libraries.
set(library_files "^include/cart2polar/remap[.]h$" "^include/cart2polar/version[.]h$"
    "^include/cart2polar/export[.]h$" "/libcart2polar_remap[.]" "/cmake/cart2polar/cart2polarConfig[.]cmake$"
    "/pkgconfig/cart2polar[.]pc$")
foreach(file IN LISTS installed)
  if(file MATCHES "cart2polar" AND NOT INSTALL)
    message(FATAL_ERROR "installed without CART2POLAR_INSTALL: ${file}")
  endif()
  if(file MATCHES "^bin/cart2polar|man1/cart2polar")
    message(FATAL_ERROR "the command installed by a parent that does not build it: ${file}")
  endif()
endforeach()
if(INSTALL)
  foreach(pattern IN LISTS library_files)
    set(matches ${installed})
    list(FILTER matches INCLUDE REGEX "${pattern}")
    if(NOT matches)
      message(FATAL_ERROR "nothing matching ${pattern} installed with CART2POLAR_INSTALL")
    endif()
  endforeach()
endif()
if(NOT "bin/remap" IN_LIST installed)
  message(FATAL_ERROR "the parent's own install rule did not run")
endif()
