# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix under umask 077, as a careful root
# or a packager's build machine may have it, and checks what a plain install
# gives: every folder open to all and every file readable by all, so that any
# user can read the headers and run the command; and no package's
# documentation (Debian's copyright and change logs belong to the packages).
#
# BUILD, CONFIG, WORK.
cmake_policy(VERSION 3.16)
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

run(sh -c [=[umask 077 && exec "$@"]=] sh
  ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --config ${CONFIG})
run(find ${prefix} ( -type d ! -perm -0555 ) -o ( -type f ! -perm -0444 ))
if(NOT output STREQUAL "")
  message(FATAL_ERROR "closed to other users after an install under umask 077:\n${output}")
endif()
run(find ${prefix}/bin -type f ! -perm -0111)
if(NOT output STREQUAL "")
  message(FATAL_ERROR "not executable by all:\n${output}")
endif()
file(GLOB_RECURSE docs RELATIVE ${prefix} ${prefix}/share/doc/*)
if(docs)
  message(FATAL_ERROR "a plain install ships the packages' documentation: ${docs}")
endif()
