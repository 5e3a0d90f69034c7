# SPDX-License-Identifier: MIT
# The Windows download. Included from the top CMakeLists.txt in a Windows
# build, before include(CPack): in the build folder, `cpack -G ZIP` then makes
# cart2polar-<version>-win64.zip holding the stripped cart2polar.exe and, as
# text with CR LF line ends (which every Notepad shows as lines), the zip's own
# README (packaging/windows-README.txt, as README.txt), the licence, the Windows
# manual and the notices of the runtime parts linked into the exe. A text file
# that holds anything but ASCII starts with a UTF-8 byte order mark, without
# which the Notepad of Windows 7 and 8.1 takes it for the ANSI code page.
#
# Run as a script (cmake -P), the same file makes those text files:
#   -DACTION=manual  -DGROFF=... -DMANUAL=... -DOUT=...   the manual as text
#   -DACTION=notices -DCOPYRIGHT=... -DOUT=...            the notices
#   -DACTION=crlf    -DIN=... -DOUT=...                   a text file with CR LF

# Writes text to out with CR LF line ends, whatever it had, and a UTF-8 byte
# order mark first when it holds any byte outside ASCII (and has none yet).
function(cart2polar_write_crlf out text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 bom)
  string(HEX "${text}" hex)
  # A byte of 0x80 or more: a first hex digit of 8 to f at an even place.
  if(hex MATCHES "^([0-9a-f][0-9a-f])*[89a-f]" AND NOT hex MATCHES "^efbbbf")
    set(text "${bom}${text}")
  endif()
  file(WRITE ${out} "${text}")
endfunction()

# The paragraphs of a machine-readable Debian copyright file that cover what
# a statically linked program takes from mingw-w64: the C runtime (the
# "Files: *" paragraph), its number formatting (gdtoa) and winpthreads, with
# the licence texts they refer to.
function(cart2polar_notices copyright out)
  file(READ ${copyright} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  # Paragraphs are separated by empty lines; ';' would split the list.
  string(REPLACE ";" "\\;" text "${text}")
  string(REGEX REPLACE "\n([ \t]*\n)+" ";" paragraphs "${text}")
  set(kept "")
  foreach(paragraph IN LISTS paragraphs)
    if(paragraph MATCHES "^Files: \\*\n"
       OR paragraph MATCHES "^Files: mingw-w64-crt/gdtoa/"
       OR paragraph MATCHES "^Files: mingw-w64-libraries/winpthreads/(\\*|include|src/libgcc)"
       OR paragraph MATCHES "^License: (expat|BSD-3-clause)\n")
      string(APPEND kept "${paragraph}\n\n")
    endif()
  endforeach()
  foreach(needed "Files: \\*" "gdtoa" "winpthreads" "License: expat")
    if(NOT kept MATCHES "${needed}")
      message(FATAL_ERROR "${copyright} has no paragraph for ${needed}")
    endif()
  endforeach()
  set(intro "Notices of the parts of other projects in cart2polar.exe

cart2polar.exe is linked statically. Besides cart2polar itself (see
LICENSE.txt) it holds parts of:

- the mingw-w64 runtime: its C runtime start-up and library (ZPL-2.1),
  with the number formatting of David M. Gay's gdtoa (Lucent and David M.
  Gay's permissive licences), and winpthreads, the POSIX threads of the C++
  runtime (MIT/expat, with pthread.h from Lockless Inc. under a BSD
  licence). Their licences ask that these notices go with every copy; they
  follow, as the mingw-w64 packages of the build machine state them.
- GCC's C++ and support libraries (libstdc++, libgcc), under the GPL
  version 3 with the GCC Runtime Library Exception, which asks no notice of
  programs compiled with GCC.

----------------------------------------------------------------------

")
  string(REPLACE "\\;" ";" kept "${kept}")
  cart2polar_write_crlf(${out} "${intro}${kept}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(ACTION STREQUAL "manual")
    # -P-cbou: plain characters, no overstriking for bold or underline.
    execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou ${MANUAL}
      OUTPUT_VARIABLE text
      ERROR_VARIABLE errors
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
      message(FATAL_ERROR "groff failed on ${MANUAL}: ${status}\n${errors}")
    endif()
    cart2polar_write_crlf(${OUT} "${text}")
  elseif(ACTION STREQUAL "notices")
    cart2polar_notices(${COPYRIGHT} ${OUT})
  elseif(ACTION STREQUAL "crlf")
    file(READ ${IN} text)
    cart2polar_write_crlf(${OUT} "${text}")
  else()
    message(FATAL_ERROR "ACTION must be manual, notices or crlf")
  endif()
  return()
endif()

# The man page the text is made from, the one place that names it: the
# Windows build's own (cmake/manual.cmake).
set(CART2POLAR_MANUAL_SOURCE ${PROJECT_BINARY_DIR}/cart2polar.1)
set(CART2POLAR_DOWNLOAD_TEXT ${PROJECT_BINARY_DIR}/download)

# Only what a Windows user needs goes into the zip, as its own component: the
# library, header and CMake package of a plain install stay out, and a plain
# install gets none of these files.
set(CART2POLAR_DOWNLOAD download)
install(TARGETS cart2polar RUNTIME DESTINATION .
  COMPONENT ${CART2POLAR_DOWNLOAD} EXCLUDE_FROM_ALL)

# Each text file of the zip, made in the build folder with CR LF.
set(download_text "")
function(cart2polar_download_text name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND;DEPENDS")
  add_custom_command(OUTPUT ${CART2POLAR_DOWNLOAD_TEXT}/${name}
    COMMAND ${CMAKE_COMMAND} ${arg_COMMAND} -DOUT=${CART2POLAR_DOWNLOAD_TEXT}/${name}
      -P ${PROJECT_SOURCE_DIR}/cmake/windows_package.cmake
    DEPENDS ${arg_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/windows_package.cmake
    COMMENT "Making ${name} for the Windows download"
    VERBATIM)
  install(FILES ${CART2POLAR_DOWNLOAD_TEXT}/${name} DESTINATION .
    COMPONENT ${CART2POLAR_DOWNLOAD} EXCLUDE_FROM_ALL)
  set(download_text ${download_text} ${CART2POLAR_DOWNLOAD_TEXT}/${name} PARENT_SCOPE)
endfunction()

# The zip's README is a Windows user's, not the repository's: it names only
# files the zip holds.
cart2polar_download_text(README.txt
  COMMAND -DACTION=crlf -DIN=${PROJECT_SOURCE_DIR}/packaging/windows-README.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows-README.txt)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  cart2polar_download_text(LICENSE.txt
    COMMAND -DACTION=crlf -DIN=${PROJECT_SOURCE_DIR}/LICENSE
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
endif()

find_program(CART2POLAR_GROFF groff)
if(CART2POLAR_GROFF)
  cart2polar_download_text(cart2polar.txt
    COMMAND -DACTION=manual -DGROFF=${CART2POLAR_GROFF} -DMANUAL=${CART2POLAR_MANUAL_SOURCE}
    DEPENDS ${CART2POLAR_MANUAL_SOURCE})
else()
  message(WARNING "groff not found: the Windows zip will lack the manual")
endif()

# The toolchain's own statement of the mingw-w64 licences (Debian's
# mingw-w64-common package).
find_file(CART2POLAR_MINGW_COPYRIGHT copyright
  PATHS /usr/share/doc/mingw-w64-common /usr/share/doc/mingw-w64-x86-64-dev
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(CART2POLAR_MINGW_COPYRIGHT)
  cart2polar_download_text(NOTICES.txt
    COMMAND -DACTION=notices -DCOPYRIGHT=${CART2POLAR_MINGW_COPYRIGHT}
    DEPENDS ${CART2POLAR_MINGW_COPYRIGHT})
else()
  message(WARNING "mingw-w64's copyright file not found: the Windows zip will lack NOTICES.txt "
    "(set CART2POLAR_MINGW_COPYRIGHT)")
endif()
add_custom_target(download_text ALL DEPENDS ${download_text})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${CART2POLAR_ARCHIVE_VERSION}-win64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${CART2POLAR_DOWNLOAD};/")
set(CPACK_STRIP_FILES ON)
