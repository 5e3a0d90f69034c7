# SPDX-License-Identifier: MIT
# The Debian field Static-Built-Using (deb-control(5), dpkg 1.21.3 and later)
# of a package whose command has static archives linked in: the source
# packages those archives were built from, each with its exact version, in
# the order first named, each once. Debian's security and release tools read
# it to find the packages that need a rebuild when such a source is fixed.
#
# cart2polar_static_built_using(RESULT ARCHIVE...) sets RESULT to the field's
# value, for example "gcc-12 (= 12.2.0-14+deb12u1)", or to "" when dpkg does
# not know an archive (not a Debian system, or a compiler of one's own): the
# package build then stops rather than ship a command whose embedded code is
# not named (CPackProjectConfig.cmake).
function(cart2polar_static_built_using result)
  set(${result} "" PARENT_SCOPE)
  find_program(CART2POLAR_DPKG_QUERY dpkg-query)
  mark_as_advanced(CART2POLAR_DPKG_QUERY)
  if(NOT CART2POLAR_DPKG_QUERY)
    return()
  endif()
  set(sources "")
  foreach(archive IN LISTS ARGN)
    # "libstdc++-12-dev:amd64: /usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.a"
    execute_process(COMMAND ${CART2POLAR_DPKG_QUERY} --search ${archive}
      OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:, ]+(:[^:, ]+)?): ")
      return()
    endif()
    execute_process(COMMAND ${CART2POLAR_DPKG_QUERY} --show
        "--showformat=\${source:Package} (= \${source:Version})" ${CMAKE_MATCH_1}
      OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT source MATCHES "^[a-z0-9][a-z0-9.+-]+ \\(= [^()]+\\)$")
      return()
    endif()
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(JOIN sources ", " field)
  set(${result} "${field}" PARENT_SCOPE)
endfunction()
