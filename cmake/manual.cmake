# SPDX-License-Identifier: MIT
# The manual page of the platform being built, from man/cart2polar.1.in.
#
# What only one platform does stands in the source between roff comment lines
#   .\" {posix          or   .\" {windows
#   ...
#   .\" }
# The other platform's sections are dropped, the markers of this one too,
# and the rest is configured (@CART2POLAR_PACKAGE_VERSION@, @CART2POLAR_DATE@).
function(cart2polar_manual in out)
  if(WIN32)
    set(own windows)
    set(other posix)
  else()
    set(own posix)
    set(other windows)
  endif()
  file(READ ${in} text)
  set(end_marker ".\\\" }\n")
  while(TRUE)
    string(FIND "${text}" ".\\\" {${other}\n" start)
    if(start EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "${end_marker}" length)
    if(length EQUAL -1)
      message(FATAL_ERROR "${in}: a section for ${other} is not closed")
    endif()
    string(LENGTH "${end_marker}" marker_length)
    math(EXPR after "${start} + ${length} + ${marker_length}")
    string(SUBSTRING "${text}" 0 ${start} before)
    string(SUBSTRING "${text}" ${after} -1 rest)
    set(text "${before}${rest}")
  endwhile()
  string(REPLACE ".\\\" {${own}\n" "" text "${text}")
  string(REPLACE "${end_marker}" "" text "${text}")
  file(WRITE ${out}.selected "${text}")
  configure_file(${out}.selected ${out} @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
endfunction()
