# SPDX-License-Identifier: MIT
# Checks the packages' Debian change log made from the headings of
# CHANGELOG.md (cmake/debian_changelog.cmake): the dates against `date -u -R`,
# a small change log against its Debian form written out by hand, for a
# release and for the next version in the making, and a table of change logs
# that must stop the build: headings it does not understand, and versions or
# dates that disagree with the build's.
#
# SOURCE, WORK.
cmake_policy(VERSION 3.20)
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
# SOURCE_DATE_EPOCH of a release date, against `date -u -d 2026-12-22 +%s`.
cart2polar_epoch_seconds(2026-12-22 got)
if(NOT got EQUAL 1797897600)
  string(APPEND failures "2026-12-22: got ${got} seconds, expected 1797897600\n")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(changelog [=[
# Changelog

Some words about the file; with a semicolon and [a link].

## [Unreleased]

### Fixed

- Not yet released.
* Nor this.

## [1.1.0] - 2027-01-05

### Added

- An item.
  ## not a heading, a continuation line
<!-- a placeholder -->

## [1.0.0] - 2026-12-22

### Added

- Everything.
]=])
file(WRITE ${WORK}/CHANGELOG.md "${changelog}")
set(expected [=[
pkg (1.1.0) unstable; urgency=medium

  * The changes of 1.1.0 are listed under [1.1.0] in
    CHANGELOG.md.gz, beside this file.

 -- A Maintainer <a@example.org>  Tue, 05 Jan 2027 00:00:00 +0000

pkg (1.0.0) unstable; urgency=medium

  * The changes of 1.0.0 are listed under [1.0.0] in
    CHANGELOG.md.gz, beside this file.

 -- A Maintainer <a@example.org>  Tue, 22 Dec 2026 00:00:00 +0000
]=])
# A version newer than every section: its entry points at [Unreleased].
cart2polar_debian_changelog(${WORK}/CHANGELOG.md ${WORK}/next pkg 1.2.0 2027-02-01 "A Maintainer <a@example.org>")
file(READ ${WORK}/next got)
set(expected_next [=[
pkg (1.2.0) unstable; urgency=medium

  * The changes of 1.2.0, in the making, are listed under [Unreleased] in
    CHANGELOG.md.gz, beside this file.

 -- A Maintainer <a@example.org>  Mon, 01 Feb 2027 00:00:00 +0000

]=])
string(APPEND expected_next "${expected}")
if(NOT got STREQUAL expected_next)
  string(APPEND failures "unreleased version, got:\n${got}\nexpected:\n${expected_next}\n")
endif()

# A release: its section is the newest, and [Unreleased] has headings but no
# items, as Keep a Changelog's template has them; it has no entry.
string(REGEX REPLACE "### Fixed\n\n- Not yet released.\n\\* Nor this.\n" "### Added\n\n### Fixed\n"
  template "${changelog}")
file(WRITE ${WORK}/template.md "${template}")
cart2polar_debian_changelog(${WORK}/template.md ${WORK}/template pkg 1.1.0 2027-01-05 "A Maintainer <a@example.org>")
file(READ ${WORK}/template got)
if(NOT got STREQUAL expected)
  string(APPEND failures "released version, got:\n${got}\nexpected:\n${expected}\n")
endif()

# Change logs that must stop the build, each with the build's version and
# date and what the refusal must say. Each runs in a cmake process of its
# own, since a refusal ends the process.
set(release_1_0 "## [1.0.0] - 2026-12-22\n\n### Added\n\n- Everything.\n")
set(release_1_1 "## [1.1.0] - 2027-01-05\n\n### Fixed\n\n- A fix.\n\n")
set(header "# Changelog\n\nWords.\n\n")
set(refused
  "a heading without brackets|## 1.1.0 - 2027-01-05\n\n### Added\n\n- X.\n\n|1.1.0|2027-01-05|:5: not a section heading"
  "a heading without a date|## [1.1.0]\n\n### Added\n\n- X.\n\n|1.1.0|2027-01-05|:5: not a section heading"
  "a date that does not exist|## [1.1.0] - 2027-13-05\n\n### Added\n\n- X.\n\n|1.1.0|2027-01-05|not a YYYY-MM-DD date: '2027-13-05'"
  "Unreleased after a release|${release_1_1}## [Unreleased]\n\n|1.1.0|2027-01-05|:11: .Unreleased. must be the first"
  "releases oldest first|${release_1_0}\n${release_1_1}|1.1.0|2027-01-05|:11: 1.1.0 after 1.0.0"
  "an older release dated later|## [1.1.0] - 2026-12-01\n\n${release_1_0}|1.1.0|2026-12-01|:7: 1.0.0 is dated after 1.1.0"
  "a version twice|${release_1_1}${release_1_1}|1.1.0|2027-01-05|:11: a second section for 1.1.0"
  "a release newer than the build|${release_1_1}${release_1_0}|1.0.0|2026-12-22|newest release, 1.1.0, is newer than the build's version, 1.0.0"
  "the release under another date|${release_1_1}${release_1_0}|1.1.0|2027-01-06|1.1.0 is dated 2027-01-05 there, 2027-01-06 in the build"
  "changes the release leaves out|## [Unreleased]\n\n### Added\n\n- More.\n\n${release_1_1}|1.1.0|2027-01-05|.Unreleased. lists changes, but the build is the release 1.1.0"
  "a new version without its changes|## [Unreleased]\n\n${release_1_1}|1.2.0|2027-02-01|newest release there is '1.1.0', the build's version 1.2.0, and .Unreleased. lists nothing"
  "no release and no changes|## [Unreleased]\n\n|1.0.0|2026-12-22|newest release there is '', the build's version 1.0.0, and .Unreleased. lists nothing"
  "a new version dated with the last release|## [Unreleased]\n\n### Added\n\n- More.\n\n${release_1_1}|1.2.0|2027-01-05|1.2.0 dated 2027-01-05, not after 1.1.0 .2027-01-05.")
file(WRITE ${WORK}/convert.cmake [=[
cmake_policy(VERSION 3.20)
include(${SOURCE}/cmake/debian_changelog.cmake)
cart2polar_debian_changelog(${MARKDOWN} ${OUT} pkg ${VERSION} ${DATE} "A Maintainer <a@example.org>")
]=])
set(number 0)
foreach(case IN LISTS refused)
  math(EXPR number "${number} + 1")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 what)
  list(GET case 1 body)
  list(GET case 2 version)
  list(GET case 3 date)
  list(GET case 4 message)
  file(WRITE ${WORK}/refused-${number}.md "${header}${body}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DMARKDOWN=${WORK}/refused-${number}.md
      -DOUT=${WORK}/refused-${number}.txt -DVERSION=${version} -DDATE=${date} -P ${WORK}/convert.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(status EQUAL 0)
    string(APPEND failures "${what}: accepted instead of refused\n")
  elseif(NOT flat MATCHES "${message}")
    string(APPEND failures "${what}: refused without '${message}':\n${out}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
