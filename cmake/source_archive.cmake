# SPDX-License-Identifier: MIT
# The source tarball (the target dist): the files of the commit checked out
# in SOURCE, and nothing else, under the folder PREFIX/, written to OUT with
# OUT.sha256 beside it. git archive gives each file the commit's time and a
# fixed order, and gzip -n leaves out its own name and time, so that the
# tarball of one commit is the same bytes from any clone, at any time.
# Uncommitted changes are not in it; it says so when there are any.
#
#   cmake -DGIT=git -DSOURCE=<tree> -DPREFIX=<name>-<version> -DOUT=<file> -P source_archive.cmake
cmake_policy(VERSION 3.20)
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git status failed in ${SOURCE}")
endif()
if(NOT changed STREQUAL "")
  message(WARNING "${OUT} holds the commit checked out; these uncommitted changes are not in it:\n${changed}")
endif()
execute_process(
  COMMAND ${GIT} -C ${SOURCE} archive --format=tar --prefix=${PREFIX}/ HEAD
  COMMAND ${GZIP} -9 -n
  OUTPUT_FILE ${OUT}.part
  RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "git archive | gzip failed: ${statuses}")
endif()
file(RENAME ${OUT}.part ${OUT})
file(SHA256 ${OUT} sum)
get_filename_component(name ${OUT} NAME)
file(WRITE ${OUT}.sha256 "${sum}  ${name}\n")
message(STATUS "${OUT}: ${sum}")
