# SPDX-License-Identifier: MIT
# Install rules of cart2polar (CART2POLAR_INSTALL); at the top level its
# packages too (cmake/cart2polar_package.cmake). Two components, which
# become the two Debian packages:
#
#   cart2polar       the command and its manual page: package cart2polar;
#   cart2polar_dev   the headers, the library, the CMake and pkg-config
#                    files: package libcart2polar-dev.
include(CMakePackageConfigHelpers)

# The folders an install makes are open to all (0755), whatever the umask of
# the one who installs, as the files in them are readable by all (install()'s
# defaults): under umask 077 no other user could read the headers. install()
# makes folders under the umask, so the folders of these destinations that
# do not exist when the install begins are noted first and opened last
# (cart2polar_open_new_folders below); folders that exist are left as they are.
# From CMake 3.21 on this holds for an install of one component too.
set(cart2polar_every_component "")
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.21)
  set(cart2polar_every_component ALL_COMPONENTS)
endif()
set(cart2polar_destinations ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR}
  ${CMAKE_INSTALL_INCLUDEDIR}/cart2polar ${CMAKE_INSTALL_LIBDIR}/cmake/cart2polar ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_DATAROOTDIR}/doc/cart2polar ${CMAKE_INSTALL_DATAROOTDIR}/doc/libcart2polar-dev)
install(CODE "set(cart2polar_new_folders \"\")
foreach(folder IN ITEMS ${cart2polar_destinations})
  if(NOT IS_ABSOLUTE \"\${folder}\")
    set(folder \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
  endif()
  set(folder \"\$ENV{DESTDIR}\${folder}\")
  while(NOT EXISTS \"\${folder}\")
    list(APPEND cart2polar_new_folders \"\${folder}\")
    get_filename_component(folder \"\${folder}\" DIRECTORY)
  endwhile()
endforeach()" ${cart2polar_every_component})
macro(cart2polar_open_new_folders)
  install(CODE [[
foreach(folder IN LISTS cart2polar_new_folders)
  if(IS_DIRECTORY "${folder}")
    file(CHMOD "${folder}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()]] ${cart2polar_every_component})
endmacro()

set(cart2polar_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/cart2polar)
set(cart2polar_generated ${PROJECT_BINARY_DIR}/install)
file(MAKE_DIRECTORY ${cart2polar_generated})
find_program(CART2POLAR_GZIP gzip)
mark_as_advanced(CART2POLAR_GZIP)

# Compresses `in` to `out`.gz the way Debian does (best, no name or time
# stamp) and sets `result` to the file to install: `out`.gz, or `out` itself,
# uncompressed, where there is no gzip (Windows).
function(cart2polar_compressed in out result)
  if(UNIX AND CART2POLAR_GZIP)
    execute_process(COMMAND ${CART2POLAR_GZIP} -9 -n -c INPUT_FILE ${in} OUTPUT_FILE ${out}.gz
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${in}: ${status}")
    endif()
    set(${result} ${out}.gz PARENT_SCOPE)
  else()
    configure_file(${in} ${out} COPYONLY)
    set(${result} ${out} PARENT_SCOPE)
  endif()
endfunction()

# --- the command ------------------------------------------------------------
if(TARGET cart2polar)
  install(TARGETS cart2polar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cart2polar)
  cart2polar_compressed(${PROJECT_BINARY_DIR}/cart2polar.1 ${cart2polar_generated}/cart2polar.1 man_page)
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cart2polar)
  get_filename_component(man_page_name ${man_page} NAME)
  set(CART2POLAR_INSTALLED_MAN_PAGE ${CMAKE_INSTALL_MANDIR}/man1/${man_page_name})
endif()

# --- the library ------------------------------------------------------------
install(TARGETS cart2polar_remap EXPORT cart2polarTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT cart2polar_dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT cart2polar_dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cart2polar_dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CART2POLAR_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cart2polar COMPONENT cart2polar_dev)

# The CMake package: find_package(cart2polar) gives cart2polar::remap.
install(EXPORT cart2polarTargets NAMESPACE cart2polar::
  DESTINATION ${cart2polar_cmake_dir} COMPONENT cart2polar_dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cart2polarConfig.cmake.in
  ${cart2polar_generated}/cart2polarConfig.cmake
  INSTALL_DESTINATION ${cart2polar_cmake_dir})
write_basic_package_version_file(${cart2polar_generated}/cart2polarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${cart2polar_generated}/cart2polarConfig.cmake
  ${cart2polar_generated}/cart2polarConfigVersion.cmake
  DESTINATION ${cart2polar_cmake_dir} COMPONENT cart2polar_dev)

# The pkg-config file is written at install time, for the prefix installed
# into (cmake/cart2polar_pc.cmake says which folders it names, and why). The
# install needs only the build folder: the template and the script are copied
# there.
foreach(file cart2polar.pc.in cart2polar_pc.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${file} ${cart2polar_generated}/${file} COPYONLY)
endforeach()
install(CODE "set(CART2POLAR_PC_TEMPLATE [[${cart2polar_generated}/cart2polar.pc.in]])
set(CART2POLAR_PC_VERSION [[${PROJECT_VERSION}]])
set(CART2POLAR_PC_INSTALL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
set(CART2POLAR_PC_INSTALL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
include([[${cart2polar_generated}/cart2polar_pc.cmake]])" COMPONENT cart2polar_dev)

# The packages, at the top level only: a parent's CPack is its own.
if(CART2POLAR_TOP_LEVEL)
  include(${PROJECT_SOURCE_DIR}/cmake/cart2polar_package.cmake)
endif()

cart2polar_open_new_folders()
