# SPDX-License-Identifier: MIT
# The packages' Debian change log, made from the headings of CHANGELOG.md:
# one entry per release, its version and date, pointing at CHANGELOG.md,
# which the packages carry as it is. Making it checks that CHANGELOG.md
# describes the version being built.

# Days from 1970-01-01 to YYYY-MM-DD, in the proleptic Gregorian calendar.
function(cart2polar_days_since_epoch iso result)
  if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "not a YYYY-MM-DD date: '${iso}'")
  endif()
  set(y "${CMAKE_MATCH_1}")
  set(m "${CMAKE_MATCH_2}")
  set(d "${CMAKE_MATCH_3}")
  # Without leading zeros, which math() would not take as decimal.
  math(EXPR y "${y}")
  string(REGEX REPLACE "^0" "" m "${m}")
  string(REGEX REPLACE "^0" "" d "${d}")
  if(m LESS 1 OR m GREATER 12 OR d LESS 1 OR d GREATER 31)
    message(FATAL_ERROR "not a YYYY-MM-DD date: '${iso}'")
  endif()
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR mp "${m} + 9")
  else()
    math(EXPR mp "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${result} ${days} PARENT_SCOPE)
endfunction()

# Seconds from the epoch to midnight UTC on YYYY-MM-DD, as SOURCE_DATE_EPOCH
# counts them.
function(cart2polar_epoch_seconds iso result)
  cart2polar_days_since_epoch("${iso}" days)
  math(EXPR seconds "${days} * 86400")
  set(${result} ${seconds} PARENT_SCOPE)
endfunction()

# RFC 2822 date of midnight UTC on YYYY-MM-DD.
function(cart2polar_rfc2822_date iso result)
  cart2polar_days_since_epoch("${iso}" days)
  string(REGEX MATCH "^([0-9]+)-0?([0-9]+)-([0-9]+)$" _ "${iso}")
  math(EXPR weekday "(${days} + 4) % 7")
  math(EXPR month "${CMAKE_MATCH_2} - 1")
  set(day_names Sun Mon Tue Wed Thu Fri Sat)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET day_names ${weekday} day_name)
  list(GET month_names ${month} month_name)
  set(${result} "${day_name}, ${CMAKE_MATCH_3} ${month_name} ${CMAKE_MATCH_1} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Checks that `markdown` (CHANGELOG.md) describes the build of `version`,
# dated `date`, and writes the Debian change log of `package` to `out`. Its
# sections are "## [Unreleased]" (first, if at all) and
# "## [X.Y.Z] - YYYY-MM-DD", newest first; any other "## " line stops. Two
# states agree:
#   - a release: `version` is the newest section's, with its date, and
#     [Unreleased] lists nothing (what it listed would be in the packages
#     under a version that does not hold it);
#   - the next version in the making: `version` is newer than every section,
#     [Unreleased] lists its changes, and `date` is later than the newest
#     release's; its entry points at [Unreleased].
# Anything else stops with what disagrees.
function(cart2polar_debian_changelog markdown out package version date maintainer)
  # One list element per line: semicolons, the list separator, and brackets,
  # within which CMake does not split a list, stand aside.
  file(READ ${markdown} text)
  string(REPLACE ";" "<sc>" text "${text}")
  string(REPLACE "[" "<ob>" text "${text}")
  string(REPLACE "]" "<cb>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  cart2polar_days_since_epoch("${date}" _)
  set(releases "")
  set(section "")
  set(unreleased_items OFF)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    set(where "${markdown}:${number}")
    if(line MATCHES "^## <ob>Unreleased<cb>$")
      if(NOT section STREQUAL "")
        message(FATAL_ERROR "${where}: [Unreleased] must be the first section, and the only one")
      endif()
      set(section Unreleased)
    elseif(line MATCHES "^## <ob>([0-9]+\\.[0-9]+\\.[0-9]+)<cb> - ([0-9-]+)$")
      set(release "${CMAKE_MATCH_1}")
      set(released "${CMAKE_MATCH_2}")
      cart2polar_days_since_epoch("${released}" _)
      if(release IN_LIST releases)
        message(FATAL_ERROR "${where}: a second section for ${release}")
      endif()
      if(section MATCHES "^[0-9]")
        if(NOT section VERSION_GREATER release)
          message(FATAL_ERROR "${where}: ${release} after ${section}: the newest release comes first")
        endif()
        if(released STRGREATER date_${section})
          message(FATAL_ERROR "${where}: ${release} is dated after ${section}")
        endif()
      endif()
      list(APPEND releases ${release})
      set(date_${release} ${released})
      set(section ${release})
    elseif(line MATCHES "^## ")
      string(REPLACE "<ob>" "[" line "${line}")
      string(REPLACE "<cb>" "]" line "${line}")
      message(FATAL_ERROR "${where}: not a section heading (\"## [X.Y.Z] - YYYY-MM-DD\" or \"## [Unreleased]\"): ${line}")
    elseif(section STREQUAL "Unreleased" AND line MATCHES "^[-*+] ")
      set(unreleased_items ON)
    endif()
  endforeach()

  set(newest "")
  if(NOT releases STREQUAL "")
    list(GET releases 0 newest)
  endif()
  set(entries "")
  if(NOT newest STREQUAL "" AND version VERSION_EQUAL newest)
    if(NOT date STREQUAL date_${newest})
      message(FATAL_ERROR "${markdown}: ${version} is dated ${date_${newest}} there, "
        "${date} in the build (CART2POLAR_DATE)")
    endif()
    if(unreleased_items)
      message(FATAL_ERROR "${markdown}: [Unreleased] lists changes, but the build is the release "
        "${version}: move them under ${version}, or raise the version in project() for them")
    endif()
  elseif(newest STREQUAL "" OR version VERSION_GREATER newest)
    if(NOT unreleased_items)
      message(FATAL_ERROR "${markdown}: the newest release there is '${newest}', the build's version "
        "${version}, and [Unreleased] lists nothing for it")
    endif()
    if(NOT newest STREQUAL "" AND NOT date STRGREATER date_${newest})
      message(FATAL_ERROR "${markdown}: ${version} dated ${date}, not after ${newest} (${date_${newest}})")
    endif()
    set(date_${version} ${date})
    set(entries "${version}|, in the making,|Unreleased")
  else()
    message(FATAL_ERROR "${markdown}: its newest release, ${newest}, is newer than the build's "
      "version, ${version} (project() in CMakeLists.txt)")
  endif()
  foreach(release IN LISTS releases)
    list(APPEND entries "${release}||${release}")
  endforeach()

  set(result "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 state)
    list(GET entry 2 heading)
    cart2polar_rfc2822_date(${date_${name}} when)
    string(APPEND result "${package} (${name}) unstable; urgency=medium\n\n"
      "  * The changes of ${name}${state} are listed under [${heading}] in\n"
      "    CHANGELOG.md.gz, beside this file.\n\n"
      " -- ${maintainer}  ${when}\n\n")
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" result "${result}")
  file(WRITE ${out} "${result}")
endfunction()
