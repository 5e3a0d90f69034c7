# SPDX-License-Identifier: MIT
# Which version the packages are, and their date, read from CHANGELOG.md's
# headings "## [Unreleased]" and "## [X.Y.Z] - YYYY-MM-DD" and from
# project()'s version. Reading never stops a configure: the test
# changelog_is_well_formed checks CHANGELOG.md (tests/check_changelog.cmake).
#
#   a release     project()'s version is the newest section's and
#                 [Unreleased] lists nothing: the packages are that version,
#                 dated as its heading;
#   in between    anything else: a pre-release, the next version with ~dev
#                 (Debian sorts 1.1.0~dev before 1.1.0) or, while project()
#                 still names the newest release, that release with +dev
#                 (after it), dated the day after the newest release.
#
# To release, the line "## [Unreleased]" becomes "## [X.Y.Z] - YYYY-MM-DD"
# with project()'s version.

# `format` (string(TIMESTAMP)'s) of the time `epoch` in UTC: CMake's own
# calendar, which formats SOURCE_DATE_EPOCH when it is set.
function(cart2polar_format_epoch epoch format result)
  set(had_epoch OFF)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_epoch ON)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP text "${format}" UTC)
  if(had_epoch)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Seconds from 1970 to midnight UTC of the day `iso` (YYYY-MM-DD), or "" when
# there is no such day: the range of days is halved until the calendar's
# date of its start is `iso` (ISO dates sort as their days do).
function(cart2polar_epoch iso result)
  set(low 0)
  set(high 131072)
  while(low LESS high)
    math(EXPR middle "(${low} + ${high}) / 2")
    math(EXPR seconds "${middle} * 86400")
    cart2polar_format_epoch(${seconds} "%Y-%m-%d" day)
    if(day STRLESS iso)
      math(EXPR low "${middle} + 1")
    else()
      set(high ${middle})
    endif()
  endwhile()
  math(EXPR seconds "${low} * 86400")
  cart2polar_format_epoch(${seconds} "%Y-%m-%d" day)
  if(NOT day STREQUAL iso)
    set(seconds "")
  endif()
  set(${result} "${seconds}" PARENT_SCOPE)
endfunction()

# The releases of CHANGELOG.md `markdown`, newest first, as "X.Y.Z|YYYY-MM-DD"
# in `releases`, and in `unreleased` whether an [Unreleased] section lists an
# item. Headings of another form are passed over.
function(cart2polar_read_changelog markdown releases unreleased)
  file(STRINGS ${markdown} headings REGEX "^## ")
  set(found "")
  foreach(heading IN LISTS headings)
    if(heading MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
      list(APPEND found "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    endif()
  endforeach()
  file(READ ${markdown} text)
  set(items OFF)
  string(FIND "\n${text}" "\n## [Unreleased]\n" start)
  if(NOT start EQUAL -1)
    string(SUBSTRING "\n${text}" ${start} -1 section)
    string(SUBSTRING "${section}" 1 -1 section)
    string(FIND "${section}" "\n## " end)
    if(NOT end EQUAL -1)
      string(SUBSTRING "${section}" 0 ${end} section)
    endif()
    if(section MATCHES "\n[-*+] ")
      set(items ON)
    endif()
  endif()
  set(${releases} "${found}" PARENT_SCOPE)
  set(${unreleased} ${items} PARENT_SCOPE)
endfunction()

# The version of the packages of project version `version` (Debian's form),
# and their date, from CHANGELOG.md `markdown`: sets `package_version`,
# `date` (YYYY-MM-DD) and `epoch` (its midnight, as SOURCE_DATE_EPOCH counts).
function(cart2polar_release_version markdown version package_version date epoch)
  cart2polar_read_changelog(${markdown} releases unreleased)
  set(newest "")
  set(newest_date 1970-01-01)
  if(releases)
    list(GET releases 0 first)
    string(REPLACE "|" ";" first "${first}")
    list(GET first 0 newest)
    list(GET first 1 newest_date)
  endif()
  cart2polar_epoch(${newest_date} seconds)
  if(seconds STREQUAL "")
    set(seconds 0)
  endif()
  if(newest AND version VERSION_EQUAL newest AND NOT unreleased)
    set(result ${version})
  else()
    if(newest AND NOT version VERSION_GREATER newest)
      set(result ${newest}+dev)
    else()
      set(result ${version}~dev)
    endif()
    math(EXPR seconds "${seconds} + 86400")
  endif()
  cart2polar_format_epoch(${seconds} "%Y-%m-%d" day)
  set(${package_version} ${result} PARENT_SCOPE)
  set(${date} ${day} PARENT_SCOPE)
  set(${epoch} ${seconds} PARENT_SCOPE)
endfunction()
