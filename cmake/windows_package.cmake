# SPDX-License-Identifier: MIT
# The Windows download. Included from the top CMakeLists.txt in a Windows
# build, before include(CPack): in the build folder, `cpack -G ZIP` then makes
# cart2polar-<version>-win64.zip holding the stripped cart2polar.exe, the
# README, the licence and the manual as plain text.
#
# Run as a script (cmake -P), the same file turns the man page into that text.

if(CMAKE_SCRIPT_MODE_FILE)
  # -P-cbou: plain characters, no overstriking for bold or underline.
  execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou ${MANUAL}
    OUTPUT_FILE ${OUT}
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    file(REMOVE ${OUT})
    message(FATAL_ERROR "groff failed on ${MANUAL}: ${status}\n${errors}")
  endif()
  return()
endif()

# The man page the text is made from, the one place that names it.
set(CART2POLAR_MANUAL_SOURCE ${PROJECT_BINARY_DIR}/cart2polar.1)
set(CART2POLAR_MANUAL_TEXT ${PROJECT_BINARY_DIR}/cart2polar.txt)

# Only what a Windows user needs goes into the zip, as its own component: the
# library, header and CMake package of a plain install stay out, and a plain
# install gets none of these files.
set(CART2POLAR_DOWNLOAD download)
install(TARGETS cart2polar RUNTIME DESTINATION .
  COMPONENT ${CART2POLAR_DOWNLOAD} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .
  COMPONENT ${CART2POLAR_DOWNLOAD} EXCLUDE_FROM_ALL)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
    COMPONENT ${CART2POLAR_DOWNLOAD} EXCLUDE_FROM_ALL)
endif()

find_program(CART2POLAR_GROFF groff)
if(CART2POLAR_GROFF)
  add_custom_command(OUTPUT ${CART2POLAR_MANUAL_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${CART2POLAR_GROFF} -DMANUAL=${CART2POLAR_MANUAL_SOURCE}
      -DOUT=${CART2POLAR_MANUAL_TEXT} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${CART2POLAR_MANUAL_SOURCE} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Formatting the manual as text"
    VERBATIM)
  add_custom_target(manual_text ALL DEPENDS ${CART2POLAR_MANUAL_TEXT})
  install(FILES ${CART2POLAR_MANUAL_TEXT} DESTINATION .
    COMPONENT ${CART2POLAR_DOWNLOAD} EXCLUDE_FROM_ALL)
else()
  message(WARNING "groff not found: the Windows zip will lack the manual")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${CART2POLAR_DOWNLOAD};/")
set(CPACK_STRIP_FILES ON)
