# SPDX-License-Identifier: MIT
# The packages' Debian change log, made from the headings of CHANGELOG.md:
# one entry per release, its version and date, pointing at CHANGELOG.md,
# which the packages carry as it is; between releases a first entry for the
# pre-release (cmake/release_version.cmake) points at [Unreleased].
include(${CMAKE_CURRENT_LIST_DIR}/release_version.cmake)

# Writes the Debian change log of `package`, project version `version`, to
# `out`, from CHANGELOG.md `markdown`.
function(cart2polar_debian_changelog markdown out package version maintainer)
  cart2polar_read_changelog(${markdown} releases unreleased)
  cart2polar_release_version(${markdown} ${version} package_version _ epoch)
  set(entries "")
  if(package_version MATCHES "[~+]dev$")
    list(APPEND entries "${package_version}|${epoch}|, in the making,|Unreleased")
  endif()
  foreach(release IN LISTS releases)
    string(REPLACE "|" ";" release "${release}")
    list(GET release 0 name)
    list(GET release 1 day)
    cart2polar_epoch(${day} seconds)
    if(NOT seconds STREQUAL "")
      list(APPEND entries "${name}|${seconds}||${name}")
    endif()
  endforeach()
  set(result "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 seconds)
    list(GET entry 2 state)
    list(GET entry 3 heading)
    cart2polar_format_epoch(${seconds} "%a, %d %b %Y %H:%M:%S +0000" when)
    string(APPEND result "${package} (${name}) unstable; urgency=medium\n\n"
      "  * The changes of ${name}${state} are listed under [${heading}] in\n"
      "    CHANGELOG.md.gz, beside this file.\n\n"
      " -- ${maintainer}  ${when}\n\n")
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" result "${result}")
  file(WRITE ${out} "${result}")
endfunction()
