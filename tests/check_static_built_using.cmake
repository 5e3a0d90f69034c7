# SPDX-License-Identifier: MIT
# Checks the Static-Built-Using field made from the static archives linked
# into the command (cmake/static_built_using.cmake) against a stand-in for
# dpkg-query that knows a few archives: each source package named once, in
# order, with its source version rather than the binary package's name; and
# nothing at all, so that packaging stops, when one archive is unknown or
# dpkg-query cannot run.
#
# SOURCE, WORK.
cmake_policy(VERSION 3.20)
include(${SOURCE}/cmake/static_built_using.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(fake ${WORK}/dpkg-query)
file(WRITE ${fake} [=[#!/bin/sh
case "$1" in
--search)
  case "$2" in
  */libstdc++.a) echo "libstdc++-12-dev:amd64: $2" ;;
  */libgcc_eh.a | */libgcc.a) echo "libgcc-12-dev:amd64: $2" ;;
  */libother.a) echo "libother-dev: $2" ;;
  *) echo "dpkg-query: no path found matching pattern $2" >&2; exit 1 ;;
  esac ;;
--show)
  # Asked for anything but the source package and its version, it answers
  # with the binary package, which the field must not name.
  if [ "$2" != '--showformat=${source:Package} (= ${source:Version})' ]; then
    printf '%s (= 12.2.0-14+deb12u1)' "${3%%:*}"
    exit 0
  fi
  case "$3" in
  libstdc++-12-dev:amd64 | libgcc-12-dev:amd64) printf 'gcc-12 (= 12.2.0-14+deb12u1)' ;;
  libother-dev) printf 'other (= 2.0-1)' ;;
  *) exit 1 ;;
  esac ;;
*) exit 2 ;;
esac
]=])
file(CHMOD ${fake} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures "")
foreach(case
    "${fake}|/x/libstdc++.a;/x/libgcc_eh.a;/x/libgcc.a|gcc-12 (= 12.2.0-14+deb12u1)"
    "${fake}|/x/libstdc++.a;/x/libother.a;/x/libgcc.a|gcc-12 (= 12.2.0-14+deb12u1), other (= 2.0-1)"
    "${fake}|/x/libstdc++.a;/x/unknown.a|"
    "${WORK}/no-such-program|/x/libstdc++.a|")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 program)
  string(REGEX REPLACE "^[^|]*\\|([^|]*)\\|.*$" "\\1" archives "${case}")
  string(REGEX REPLACE "^.*\\|" "" expected "${case}")
  set(CART2POLAR_DPKG_QUERY ${program} CACHE FILEPATH "" FORCE)
  cart2polar_static_built_using(got ${archives})
  if(NOT got STREQUAL expected)
    string(APPEND failures "${archives} (${program}): got '${got}', expected '${expected}'\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
