# SPDX-License-Identifier: MIT
# Checks that the build is one version with one content: the packages' Debian
# change log has one entry for each version
# CHANGELOG.md has a section for, newest first, the build's version first
# (the packages themselves, and CHANGELOG.md in them as it is, are checked by
# tests/release/check_debian_packages.sh); the manual page carries the version
# and the date; the README states the CMake version that
# cmake_minimum_required asks for.
#
# SOURCE, WORK, VERSION (the packages', cmake/release_version.cmake), DATE,
# MANUAL (the configured page), PACKAGED (the packages' change log before
# compression).
cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

# The versions of CHANGELOG.md's sections, read here on their own terms, and
# those of the packaged change log's entries.
file(STRINGS ${SOURCE}/CHANGELOG.md headings REGEX "^## ")
set(sections "")
foreach(heading IN LISTS headings)
  if(heading MATCHES "^## .Unreleased.$")
    list(APPEND sections ${VERSION})
  elseif(heading MATCHES "^## .([0-9.]+). - ([0-9-]+)$")
    list(APPEND sections ${CMAKE_MATCH_1})
  else()
    string(APPEND failures "CHANGELOG.md: a heading of no version: ${heading}\n")
  endif()
endforeach()
list(REMOVE_DUPLICATES sections)
file(STRINGS ${PACKAGED} entries REGEX "^[^ ]")
set(packaged "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^cart2polar \\(([0-9.]+([~+]dev)?)\\) unstable; urgency=medium$")
    list(APPEND packaged ${CMAKE_MATCH_1})
  else()
    string(APPEND failures "${PACKAGED}: not an entry's first line: ${entry}\n")
  endif()
endforeach()
if(NOT packaged STREQUAL sections)
  string(APPEND failures "${PACKAGED} has entries for '${packaged}', CHANGELOG.md sections for '${sections}'\n")
endif()
set(first "")
if(packaged)
  list(GET packaged 0 first)
endif()
if(NOT first STREQUAL VERSION)
  string(APPEND failures "${PACKAGED} begins with ${first}, not with version ${VERSION}\n")
endif()
file(STRINGS ${PACKAGED} pointers REGEX "CHANGELOG.md.gz, beside this file.$")
list(LENGTH pointers pointer_count)
list(LENGTH packaged entry_count)
if(NOT pointer_count EQUAL entry_count)
  string(APPEND failures "${PACKAGED}: ${pointer_count} pointers to CHANGELOG.md.gz in ${entry_count} entries\n")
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
