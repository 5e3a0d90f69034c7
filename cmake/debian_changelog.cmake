# SPDX-License-Identifier: MIT
# Debian's form of CHANGELOG.md, for the packages' changelog.gz: a package
# whose version has no Debian revision keeps its whole history there, in the
# format of debian/changelog, which dpkg-parsechangelog and lintian read.
#
# Each "## [X.Y.Z] - YYYY-MM-DD" section becomes one entry, its "### Kind"
# headings top-level items and its list items sub-items, rewrapped to fit.
# Converting also checks that the change log describes the version being
# built (cart2polar_debian_changelog), and fails on any line whose meaning it
# would have to guess.

# Days from 1970-01-01 to YYYY-MM-DD, in the proleptic Gregorian calendar.
function(cart2polar_days_since_epoch iso result)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _ "${iso}")
  if(NOT CMAKE_MATCH_0)
    message(FATAL_ERROR "not a YYYY-MM-DD date: '${iso}'")
  endif()
  set(year "${CMAKE_MATCH_1}")
  set(month "${CMAKE_MATCH_2}")
  set(day "${CMAKE_MATCH_3}")
  # Without leading zeros, which math() would not take as decimal.
  math(EXPR y "${year}")
  string(REGEX REPLACE "^0" "" m "${month}")
  string(REGEX REPLACE "^0" "" d "${day}")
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

# Day of the week and RFC 2822 date of midnight UTC on YYYY-MM-DD.
function(cart2polar_rfc2822_date iso result)
  cart2polar_days_since_epoch("${iso}" days)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _ "${iso}")
  set(year "${CMAKE_MATCH_1}")
  set(month "${CMAKE_MATCH_2}")
  set(day "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "^0" "" m "${month}")
  math(EXPR weekday "(${days} + 4) % 7")
  set(day_names "Sun;Mon;Tue;Wed;Thu;Fri;Sat")
  list(GET day_names ${weekday} day_name)
  set(month_names "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec")
  math(EXPR month_index "${m} - 1")
  list(GET month_names ${month_index} month_name)
  set(${result} "${day_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Appends `text` to the variable `out`, wrapped at 78 columns, the first line
# after `first`, the others after `rest`.
function(cart2polar_wrap out text first rest)
  string(REGEX REPLACE "[ \t\n]+" ";" words "${text}")
  set(line "${first}")
  set(empty ON)
  set(wrapped "${${out}}")
  foreach(word IN LISTS words)
    if(word STREQUAL "")
      continue()
    endif()
    # Measured as printed: a placeholder is one character.
    string(REGEX REPLACE "<cart2polar-[a-z-]+>" "x" printed "${line} ${word}")
    string(LENGTH "${printed}" length)
    if(NOT empty AND length GREATER 78)
      string(APPEND wrapped "${line}\n")
      set(line "${rest}${word}")
    elseif(empty)
      set(line "${line}${word}")
    else()
      set(line "${line} ${word}")
    endif()
    set(empty OFF)
  endforeach()
  string(APPEND wrapped "${line}\n")
  set(${out} "${wrapped}" PARENT_SCOPE)
endfunction()

# Reads CHANGELOG.md (`markdown`) into the caller's variables, failing on any
# line it does not understand, so that nothing is silently dropped or merged:
#   <prefix>_RELEASES          the released versions, newest first;
#   <prefix>_DATE_<version>    each one's date;
#   <prefix>_TEXT_<id>         a section's items in Debian's form (id:
#                              "Unreleased", or the version with "_" for ".");
#   <prefix>_ITEMS_<id>        how many items it lists.
# What it understands: a preamble of a "# " title and prose before the first
# "## " heading; "## [Unreleased]" (first, if at all) and
# "## [X.Y.Z] - YYYY-MM-DD"; "### " headings of Keep a Changelog's kinds;
# "- " items, continued by lines indented by two spaces; blank lines;
# <!-- comments --> on lines of their own.
function(cart2polar_read_changelog markdown prefix)
  file(READ ${markdown} text)
  get_filename_component(file_name ${markdown} NAME)
  # One list element per line. Semicolons, the list separator, and brackets,
  # within which CMake does not split a list, stand aside.
  set(sc "<cart2polar-semicolon>")
  set(ob "<cart2polar-open-bracket>")
  set(cb "<cart2polar-close-bracket>")
  string(REPLACE ";" "${sc}" text "${text}")
  string(REPLACE "[" "${ob}" text "${text}")
  string(REPLACE "]" "${cb}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(releases "")
  set(id "")            # the section being read: "Unreleased" or the version's id
  set(kind "")          # its current ### heading
  set(kind_written OFF) # whether that heading has an item yet
  set(item "")          # the item being collected
  set(entry "")         # the section's Debian form so far
  set(items 0)
  set(in_comment OFF)
  set(number 0)
  # A sentinel heading closes the last section.
  list(APPEND lines "## <end>")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    set(where "${file_name}:${number}")
    if(in_comment)
      if(line MATCHES "-->")
        set(in_comment OFF)
      endif()
      continue()
    endif()
    if(line MATCHES "^<!--")
      if(NOT line MATCHES "-->")
        set(in_comment ON)
      endif()
      continue()
    endif()

    # An item ends where its continuation lines end.
    set(continues OFF)
    if(line MATCHES "^  [^ ]" AND NOT line MATCHES "^  [-*+] ")
      set(continues ON)
    endif()
    if(NOT continues AND NOT item STREQUAL "")
      # Markdown's code marks mean nothing in plain text.
      string(REPLACE "`" "" item "${item}")
      cart2polar_wrap(entry "${item}" "    - " "      ")
      set(item "")
    endif()

    if(line MATCHES "^## ")
      if(NOT id STREQUAL "")
        set(${prefix}_TEXT_${id} "${entry}" PARENT_SCOPE)
        set(${prefix}_ITEMS_${id} ${items} PARENT_SCOPE)
      endif()
      set(entry "")
      set(items 0)
      set(kind "")
      if(line STREQUAL "## <end>")
        break()
      elseif(line STREQUAL "## ${ob}Unreleased${cb}")
        if(NOT id STREQUAL "")
          message(FATAL_ERROR "${where}: [Unreleased] must be the first section, and the only one")
        endif()
        set(id Unreleased)
      elseif(line MATCHES "^## ${ob}([0-9]+\\.[0-9]+\\.[0-9]+)${cb} - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
        set(version "${CMAKE_MATCH_1}")
        set(date "${CMAKE_MATCH_2}")
        cart2polar_rfc2822_date("${date}" _)  # a date that exists
        if(version IN_LIST releases)
          message(FATAL_ERROR "${where}: a second section for ${version}")
        endif()
        if(NOT releases STREQUAL "")
          list(GET releases -1 newer)
          if(NOT newer VERSION_GREATER version)
            message(FATAL_ERROR "${where}: ${version} after ${newer}: the newest release comes first")
          endif()
          if(date STRGREATER "${${prefix}_DATE_${newer}}")
            message(FATAL_ERROR "${where}: ${version} is dated after ${newer}")
          endif()
        endif()
        list(APPEND releases "${version}")
        set(${prefix}_DATE_${version} "${date}")
        set(${prefix}_DATE_${version} "${date}" PARENT_SCOPE)
        string(MAKE_C_IDENTIFIER "${version}" id)
      else()
        message(FATAL_ERROR "${where}: not a section heading "
          "(\"## [X.Y.Z] - YYYY-MM-DD\" or \"## [Unreleased]\"): ${line}")
      endif()
    elseif(id STREQUAL "")
      # The preamble: the title and prose about the file.
      if(line MATCHES "^([-*+] |#|[ \t>])" AND NOT line MATCHES "^# [^ ]")
        message(FATAL_ERROR "${where}: not understood before the first section: ${line}")
      endif()
    elseif(line STREQUAL "")
    elseif(line MATCHES "^### (Added|Changed|Deprecated|Removed|Fixed|Security)$")
      set(kind "${CMAKE_MATCH_1}")
      set(kind_written OFF)
    elseif(line MATCHES "^- ([^ ].*)$")
      if(kind STREQUAL "")
        message(FATAL_ERROR "${where}: an item before the section's first ### heading: ${line}")
      endif()
      if(NOT kind_written)
        string(APPEND entry "  * ${kind}:\n")
        set(kind_written ON)
      endif()
      set(item "${CMAKE_MATCH_1}")
      math(EXPR items "${items} + 1")
    elseif(continues AND NOT item STREQUAL "")
      string(REGEX REPLACE "^  " "" line "${line}")
      string(APPEND item " ${line}")
    else()
      message(FATAL_ERROR "${where}: not understood (items are \"- \" lines, continued by lines "
        "indented by two spaces; no nested items, \"* \" items, other headings or paragraphs): ${line}")
    endif()
  endforeach()
  set(${prefix}_RELEASES "${releases}" PARENT_SCOPE)
endfunction()

# Checks that CHANGELOG.md describes the build of `version`, dated `date`,
# and writes its Debian form to `out`: every release up to `version`, newest
# first. Two states agree:
#   - a release: `version` is the newest section's, with its date, and
#     [Unreleased] lists nothing (what it listed would be in the package but
#     not under the package's version);
#   - the next version in the making: `version` is newer than every section,
#     and [Unreleased], which lists its changes, becomes its entry, dated
#     `date`.
# Anything else stops with what disagrees.
function(cart2polar_debian_changelog markdown out package version date maintainer)
  cart2polar_read_changelog(${markdown} log)
  cart2polar_rfc2822_date("${date}" _)
  set(newest "")
  if(NOT log_RELEASES STREQUAL "")
    list(GET log_RELEASES 0 newest)
  endif()
  set(unreleased_items 0)
  if(DEFINED log_ITEMS_Unreleased)
    set(unreleased_items ${log_ITEMS_Unreleased})
  endif()

  set(sections "")
  if(NOT newest STREQUAL "" AND version VERSION_EQUAL newest)
    if(NOT date STREQUAL log_DATE_${newest})
      message(FATAL_ERROR "${markdown}: ${version} is dated ${log_DATE_${newest}} there, "
        "${date} in the build (CART2POLAR_DATE)")
    endif()
    if(unreleased_items GREATER 0)
      message(FATAL_ERROR "${markdown}: [Unreleased] lists changes, but the build is the release "
        "${version}: move them under ${version}, or raise the version in project() for them")
    endif()
  elseif(newest STREQUAL "" OR version VERSION_GREATER newest)
    if(unreleased_items EQUAL 0)
      if(newest STREQUAL "")
        message(FATAL_ERROR "${markdown}: no section for ${version}, and [Unreleased] lists nothing")
      endif()
      message(FATAL_ERROR "${markdown}: the newest release there is ${newest}, the build's version "
        "${version}, and [Unreleased] lists nothing for it")
    endif()
    if(NOT newest STREQUAL "" AND date STRLESS log_DATE_${newest})
      message(FATAL_ERROR "${markdown}: ${version} dated ${date}, before ${newest} (${log_DATE_${newest}})")
    endif()
    list(APPEND sections "${version}|${date}|Unreleased")
  else()
    message(FATAL_ERROR "${markdown}: its newest release, ${newest}, is newer than the build's "
      "version, ${version} (project() in CMakeLists.txt)")
  endif()
  foreach(release IN LISTS log_RELEASES)
    string(MAKE_C_IDENTIFIER "${release}" id)
    list(APPEND sections "${release}|${log_DATE_${release}}|${id}")
  endforeach()

  set(result "")
  foreach(section IN LISTS sections)
    string(REPLACE "|" ";" section "${section}")
    list(GET section 0 name)
    list(GET section 1 when)
    list(GET section 2 id)
    if(NOT log_ITEMS_${id} GREATER 0)
      message(FATAL_ERROR "${markdown}: ${name} lists no change")
    endif()
    cart2polar_rfc2822_date("${when}" entry_date)
    string(APPEND result "${package} (${name}) unstable; urgency=medium\n\n${log_TEXT_${id}}"
      "\n -- ${maintainer}  ${entry_date}\n\n")
  endforeach()
  string(REPLACE "<cart2polar-semicolon>" ";" result "${result}")
  string(REPLACE "<cart2polar-open-bracket>" "[" result "${result}")
  string(REPLACE "<cart2polar-close-bracket>" "]" result "${result}")
  string(REGEX REPLACE "\n+$" "\n" result "${result}")
  file(WRITE ${out} "${result}")
endfunction()
