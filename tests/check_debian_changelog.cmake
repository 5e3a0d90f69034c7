# SPDX-License-Identifier: MIT
# Checks what the packages take from CHANGELOG.md: the dates of its headings
# against `date -u -R` (cmake/release_version.cmake), the version and date of
# a release, of the next version in the making (~dev) and of changes after a
# release whose version project() still names (+dev); a small change log
# against its Debian form written out by hand (cmake/debian_changelog.cmake);
# and a table of change logs that tests/check_changelog.cmake must refuse,
# each with what the refusal must say.
#
# SOURCE, WORK.
cmake_policy(VERSION 3.20)
include(${SOURCE}/cmake/debian_changelog.cmake)

set(failures "")
foreach(case
    "1970-01-01|0|Thu, 01 Jan 1970 00:00:00 +0000"
    "1999-12-31|946598400|Fri, 31 Dec 1999 00:00:00 +0000"
    "2000-02-29|951782400|Tue, 29 Feb 2000 00:00:00 +0000"
    "2024-03-01|1709251200|Fri, 01 Mar 2024 00:00:00 +0000"
    "2026-12-22|1797897600|Tue, 22 Dec 2026 00:00:00 +0000"
    "2100-03-01|4107542400|Mon, 01 Mar 2100 00:00:00 +0000"
    "2027-02-29||" "2027-13-05||" "2027-1-05||")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 iso)
  list(GET case 1 expected_epoch)
  list(GET case 2 expected)
  cart2polar_epoch(${iso} epoch)
  if(NOT "${epoch}" STREQUAL "${expected_epoch}")
    string(APPEND failures "${iso}: got '${epoch}' seconds, expected '${expected_epoch}'\n")
  elseif(NOT epoch STREQUAL "")
    cart2polar_format_epoch(${epoch} "%a, %d %b %Y %H:%M:%S +0000" got)
    if(NOT got STREQUAL expected)
      string(APPEND failures "${iso}: got '${got}', expected '${expected}'\n")
    endif()
  endif()
endforeach()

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
# A version newer than every section: a pre-release dated the day after the
# newest release, whose entry points at [Unreleased].
cart2polar_debian_changelog(${WORK}/CHANGELOG.md ${WORK}/next pkg 1.2.0 "A Maintainer <a@example.org>")
file(READ ${WORK}/next got)
set(expected_next [=[
pkg (1.2.0~dev) unstable; urgency=medium

  * The changes of 1.2.0~dev, in the making, are listed under [Unreleased] in
    CHANGELOG.md.gz, beside this file.

 -- A Maintainer <a@example.org>  Wed, 06 Jan 2027 00:00:00 +0000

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
cart2polar_debian_changelog(${WORK}/template.md ${WORK}/template pkg 1.1.0 "A Maintainer <a@example.org>")
file(READ ${WORK}/template got)
if(NOT got STREQUAL expected)
  string(APPEND failures "released version, got:\n${got}\nexpected:\n${expected}\n")
endif()

# The version and date of each state: CHANGELOG.md, project()'s version.
foreach(case
    "template.md|1.1.0|1.1.0|2027-01-05|1799107200"
    "CHANGELOG.md|1.2.0|1.2.0~dev|2027-01-06|1799193600"
    "CHANGELOG.md|1.1.0|1.1.0+dev|2027-01-06|1799193600"
    "template.md|1.2.0|1.2.0~dev|2027-01-06|1799193600"
    "empty.md|1.0.0|1.0.0~dev|1970-01-02|86400")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 markdown)
  list(GET case 1 version)
  list(GET case 2 expected_version)
  list(GET case 3 expected_date)
  list(GET case 4 expected_epoch)
  file(WRITE ${WORK}/empty.md "# Changelog\n\n## [Unreleased]\n\n- Everything.\n")
  cart2polar_release_version(${WORK}/${markdown} ${version} got_version got_date got_epoch)
  if(NOT "${got_version}|${got_date}|${got_epoch}" STREQUAL "${expected_version}|${expected_date}|${expected_epoch}")
    string(APPEND failures "${markdown} for ${version}: got ${got_version} of ${got_date} (${got_epoch}), "
      "expected ${expected_version} of ${expected_date} (${expected_epoch})\n")
  endif()
endforeach()

# Change logs that tests/check_changelog.cmake must refuse, each with the
# build's version and what the refusal must say.
set(release_1_0 "## [1.0.0] - 2026-12-22\n\n### Added\n\n- Everything.\n")
set(release_1_1 "## [1.1.0] - 2027-01-05\n\n### Fixed\n\n- A fix.\n\n")
set(header "# Changelog\n\nWords.\n\n")
set(refused
  "a heading without brackets|## 1.1.0 - 2027-01-05\n\n### Added\n\n- X.\n\n|1.1.0|:5: not a section heading"
  "a heading without a date|## [1.1.0]\n\n### Added\n\n- X.\n\n|1.1.0|:5: not a section heading"
  "a date that does not exist|## [1.1.0] - 2027-13-05\n\n### Added\n\n- X.\n\n|1.1.0|not a YYYY-MM-DD date: '2027-13-05'"
  "Unreleased after a release|${release_1_1}## [Unreleased]\n\n|1.1.0|:11: .Unreleased. must be the first"
  "releases oldest first|${release_1_0}\n${release_1_1}|1.1.0|:11: 1.1.0 after 1.0.0"
  "an older release dated later|## [1.1.0] - 2026-12-01\n\n${release_1_0}|1.1.0|:7: 1.0.0 is dated after 1.1.0"
  "a version twice|${release_1_1}${release_1_1}|1.1.0|:11: a second section for 1.1.0"
  "a release newer than the build|${release_1_1}${release_1_0}|1.0.0|newest release, 1.1.0, is newer than the build's version, 1.0.0")
set(number 0)
foreach(case IN LISTS refused)
  math(EXPR number "${number} + 1")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 what)
  list(GET case 1 body)
  list(GET case 2 version)
  list(GET case 3 message)
  file(WRITE ${WORK}/refused-${number}.md "${header}${body}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DMARKDOWN=${WORK}/refused-${number}.md
      -DVERSION=${version} -P ${SOURCE}/tests/check_changelog.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(status EQUAL 0)
    string(APPEND failures "${what}: accepted instead of refused\n")
  elseif(NOT flat MATCHES "${message}")
    string(APPEND failures "${what}: refused without '${message}':\n${out}\n")
  endif()
endforeach()
# The states between releases are accepted: changes after a release whose
# version project() still names, and a new version without changes yet.
foreach(case "## [Unreleased]\n\n### Added\n\n- More.\n\n${release_1_1}|1.1.0"
             "## [Unreleased]\n\n${release_1_1}|1.2.0")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 body)
  list(GET case 1 version)
  file(WRITE ${WORK}/accepted.md "${header}${body}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DMARKDOWN=${WORK}/accepted.md
      -DVERSION=${version} -P ${SOURCE}/tests/check_changelog.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(APPEND failures "refused for ${version}:\n${header}${body}\n${out}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
