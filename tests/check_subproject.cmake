# SPDX-License-Identifier: MIT
# Configures, builds and installs the parent project of tests/subproject with
# cart2polar as its subproject (WAY: add_subdirectory, or FetchContent of a
# commit that holds SOURCE, see below), and checks what that gives: the
# parent's own remap runs, its app remaps the sample exactly as the cart2polar
# command (TOOL) does, the build has no CPack configuration, and the install
# holds cart2polar's library files only when INSTALL is ON, and the command in
# no case.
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
  # FetchContent takes a repository and a commit, in the form the README
  # shows. Where SOURCE is a git work tree of its own, that is SOURCE and the
  # commit checked out: changes not committed yet are not in it. Anywhere else
  # (an unpacked source tarball, perhaps inside some other project's work
  # tree, whose commit has nothing to do with this source) it is a repository
  # made in WORK of the files of SOURCE that git would track there.
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    message(STATUS "SKIPPED: FetchContent needs git")
    return()
  endif()
  # Only the git folders named here count, never those of a caller's hook.
  foreach(variable GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_CEILING_DIRECTORIES)
    unset(ENV{${variable}})
  endforeach()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  file(REAL_PATH ${SOURCE} source_path)
  if(status EQUAL 0)
    file(REAL_PATH ${top} top)
  endif()
  if(status EQUAL 0 AND top STREQUAL source_path)
    set(repository ${SOURCE})
    run(${GIT_EXECUTABLE} -C ${SOURCE} rev-parse --verify HEAD)
  else()
    set(repository ${WORK}/repository)
    set(git ${GIT_EXECUTABLE} -C ${source_path} --git-dir=${repository}/.git --work-tree=${source_path}
        -c user.name=cart2polar-tests -c user.email=tests@cart2polar.invalid -c commit.gpgsign=false)
    run(${GIT_EXECUTABLE} init -q ${repository})
    # Build folders inside SOURCE that its .gitignore may not name: the one
    # these tests run in, and any other that holds a CMake cache.
    file(GLOB caches ${source_path}/*/CMakeCache.txt ${source_path}/*/*/CMakeCache.txt)
    file(REAL_PATH ${WORK} work_path)
    set(builds ${work_path})
    foreach(cache IN LISTS caches)
      get_filename_component(build_folder ${cache} DIRECTORY)
      list(APPEND builds ${build_folder})
    endforeach()
    foreach(build_folder IN LISTS builds)
      file(RELATIVE_PATH inside ${source_path} ${build_folder})
      if(NOT inside MATCHES "^[.][.]/|^[.][.]$|^/" AND NOT inside STREQUAL "")
        string(REGEX REPLACE "/.*" "" inside "${inside}")
        file(APPEND ${repository}/.git/info/exclude "/${inside}/\n")
      endif()
    endforeach()
    run(${git} add -A)
    run(${git} commit -q --no-verify -m "cart2polar as these tests found it")
    run(${git} rev-parse --verify HEAD)
  endif()
  string(STRIP "${output}" commit)
  list(APPEND options -DCART2POLAR_REPOSITORY=${repository} -DCART2POLAR_COMMIT=${commit})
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
