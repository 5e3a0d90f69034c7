# SPDX-License-Identifier: MIT
# Checks that the build is one version with one content: CHANGELOG.md's newest
# release is project()'s version with CART2POLAR_DATE as its date, or the next
# version whose changes [Unreleased] lists (cmake/debian_changelog.cmake stops
# otherwise); the packages' change log holds every change CHANGELOG.md lists;
# the manual page carries the version and the date; the README states the
# CMake version that cmake_minimum_required asks for.
#
# SOURCE, WORK, VERSION, DATE, MANUAL (the configured page), PACKAGED (the
# packages' change log before compression).
cmake_policy(VERSION 3.20)
include(${SOURCE}/cmake/debian_changelog.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

cart2polar_debian_changelog(${SOURCE}/CHANGELOG.md ${WORK}/changelog.txt cart2polar ${VERSION} ${DATE} "A <a@example.org>")

# Every item of CHANGELOG.md, read here on its own terms (a "- " line and the
# lines indented under it), must be in the packaged change log, whatever the
# wrapping.
function(cart2polar_flat file result)
  file(READ ${file} text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "`" "" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()
cart2polar_flat(${SOURCE}/CHANGELOG.md markdown)
string(REGEX REPLACE "\n  +" " " markdown "${markdown}")
string(REGEX MATCHALL "(^|\n)- [^\n]*" items "${markdown}")
cart2polar_flat(${PACKAGED} packaged)
string(REGEX REPLACE "[ \n]+" " " packaged "${packaged}")
foreach(item IN LISTS items)
  string(REGEX REPLACE "^\n?- " "" item "${item}")
  string(REGEX REPLACE " +" " " item "${item}")
  string(FIND "${packaged}" "${item}" at)
  if(at EQUAL -1)
    string(APPEND failures "not in ${PACKAGED}: ${item}\n")
  endif()
endforeach()
if(items STREQUAL "")
  string(APPEND failures "no items found in CHANGELOG.md\n")
endif()
file(READ ${PACKAGED} first)
string(REGEX REPLACE "\n.*" "" first "${first}")
if(NOT first STREQUAL "cart2polar (${VERSION}) unstable; urgency=medium")
  string(APPEND failures "${PACKAGED} begins with '${first}', not with version ${VERSION}\n")
endif()

file(STRINGS ${MANUAL} th REGEX "^\\.TH ")
set(expected_th ".TH CART2POLAR 1 \"${DATE}\" \"cart2polar ${VERSION}\" \"User Commands\"")
if(NOT th STREQUAL expected_th)
  string(APPEND failures "${MANUAL}: '${th}', expected '${expected_th}'\n")
endif()

file(READ ${SOURCE}/CMakeLists.txt lists)
string(REGEX MATCH "cmake_minimum_required\\(VERSION ([0-9.]+)\\)" _ "${lists}")
set(minimum "${CMAKE_MATCH_1}")
file(READ ${SOURCE}/README.md readme)
string(REGEX MATCH "It needs CMake ([0-9.]+) or later" _ "${readme}")
if(NOT CMAKE_MATCH_1 STREQUAL minimum)
  string(APPEND failures "README.md states CMake '${CMAKE_MATCH_1}', cmake_minimum_required asks for ${minimum}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
