# SPDX-License-Identifier: MIT
# Checks the conversion of CHANGELOG.md into the packages' Debian change log
# (cmake/debian_changelog.cmake): the dates against `date -u -R`, and a small
# change log against its conversion written out by hand.
#
# SOURCE, WORK.
cmake_policy(VERSION 3.16)
include(${SOURCE}/cmake/debian_changelog.cmake)

set(failures "")
foreach(case
    "1970-01-01|Thu, 01 Jan 1970 00:00:00 +0000"
    "1999-12-31|Fri, 31 Dec 1999 00:00:00 +0000"
    "2000-02-29|Tue, 29 Feb 2000 00:00:00 +0000"
    "2024-03-01|Fri, 01 Mar 2024 00:00:00 +0000"
    "2026-12-22|Tue, 22 Dec 2026 00:00:00 +0000"
    "2100-03-01|Mon, 01 Mar 2100 00:00:00 +0000")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 iso)
  list(GET case 1 expected)
  cart2polar_rfc2822_date(${iso} got)
  if(NOT got STREQUAL expected)
    string(APPEND failures "${iso}: got '${got}', expected '${expected}'\n")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/CHANGELOG.md [=[
# Changelog

Some words about the file.

## [Unreleased]

### Fixed

- Not yet released.
<!-- a note
   over two lines -->

## [1.1.0] - 2027-01-05

### Added

- The `first` item, long enough that it wraps onto a second line once it is
  indented as a sub-item of a Debian change log entry.
<!-- a placeholder -->
- A second item.

### Fixed

- A fix; with a semicolon.

## [1.0.0] - 2026-12-22

### Added

- Everything.
]=])
set(expected [=[
pkg (1.1.0) unstable; urgency=medium

  * Added:
    - The first item, long enough that it wraps onto a second line once it is
      indented as a sub-item of a Debian change log entry.
    - A second item.
  * Fixed:
    - A fix; with a semicolon.

 -- A Maintainer <a@example.org>  Tue, 05 Jan 2027 00:00:00 +0000

pkg (1.0.0) unstable; urgency=medium

  * Added:
    - Everything.

 -- A Maintainer <a@example.org>  Tue, 22 Dec 2026 00:00:00 +0000
]=])
# A released version: Unreleased is left out.
cart2polar_debian_changelog(${WORK}/CHANGELOG.md ${WORK}/released pkg 1.1.0 2027-01-05 "A Maintainer <a@example.org>")
file(READ ${WORK}/released got)
if(NOT got STREQUAL expected)
  string(APPEND failures "released version, got:\n${got}\nexpected:\n${expected}\n")
endif()
# A version not yet in the file: Unreleased becomes its entry.
cart2polar_debian_changelog(${WORK}/CHANGELOG.md ${WORK}/next pkg 1.2.0 2027-02-01 "A Maintainer <a@example.org>")
file(READ ${WORK}/next got)
set(expected_next [=[
pkg (1.2.0) unstable; urgency=medium

  * Fixed:
    - Not yet released.

 -- A Maintainer <a@example.org>  Mon, 01 Feb 2027 00:00:00 +0000

]=])
string(APPEND expected_next "${expected}")
if(NOT got STREQUAL expected_next)
  string(APPEND failures "unreleased version, got:\n${got}\nexpected:\n${expected_next}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
