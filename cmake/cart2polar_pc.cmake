# SPDX-License-Identifier: MIT
# The pkg-config file, written when the tree is installed, for the prefix of
# that install: cmake/cart2polar_install.cmake runs this at install time with
# CART2POLAR_PC_TEMPLATE (cart2polar.pc.in), CART2POLAR_PC_VERSION and
# CART2POLAR_PC_INSTALL_LIBDIR and _INCLUDEDIR (GNUInstallDirs' folders,
# relative to the prefix or absolute), so that `cmake --install --prefix`, DESTDIR and
# cpack each get the file of the prefix they install into.

# The folders the file names for an install into `prefix`, in
# CART2POLAR_PC_PREFIX, _LIBDIR and _INCLUDEDIR:
# - for /usr, a distribution's prefix, the file names /usr, as Debian's own
#   files do, so that pkg-config knows the system's folders and leaves them
#   out of the flags;
# - for any other prefix it finds the prefix from its own place, ${pcfiledir},
#   so that the tree is right wherever it is installed, staged with DESTDIR,
#   moved or unpacked; pkg-config escapes a space in that place itself;
# - a library folder given as an absolute path fixes the file's place, and
#   the prefix is then named as it is.
# pkg-config splits flags at spaces a backslash does not escape, so a space in
# a folder the file names is escaped: pkg-config prints it escaped, as a
# shell (eval, make) and meson read it.
function(cart2polar_pc_folders prefix libdir includedir)
  string(REPLACE " " "\\ " named "${prefix}")
  if(NOT prefix STREQUAL "/usr" AND NOT IS_ABSOLUTE "${libdir}")
    file(RELATIVE_PATH up "/${libdir}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(named "\${pcfiledir}/${up}")
  endif()
  set(CART2POLAR_PC_PREFIX "${named}" PARENT_SCOPE)
  foreach(kind libdir includedir)
    string(REPLACE " " "\\ " folder "${${kind}}")
    if(NOT IS_ABSOLUTE "${${kind}}")
      set(folder "\${prefix}/${folder}")
    endif()
    string(TOUPPER ${kind} upper)
    set(CART2POLAR_PC_${upper} "${folder}" PARENT_SCOPE)
  endforeach()
endfunction()

cart2polar_pc_folders("${CMAKE_INSTALL_PREFIX}" "${CART2POLAR_PC_INSTALL_LIBDIR}" "${CART2POLAR_PC_INSTALL_INCLUDEDIR}")
set(cart2polar_pc_folder "${CART2POLAR_PC_INSTALL_LIBDIR}/pkgconfig")
if(NOT IS_ABSOLUTE "${cart2polar_pc_folder}")
  set(cart2polar_pc_folder "${CMAKE_INSTALL_PREFIX}/${cart2polar_pc_folder}")
endif()
set(cart2polar_pc_file "$ENV{DESTDIR}${cart2polar_pc_folder}/cart2polar.pc")
message(STATUS "Installing: ${cart2polar_pc_file}")
# Readable by all, as install() makes the other files, whatever the umask.
configure_file("${CART2POLAR_PC_TEMPLATE}" "${cart2polar_pc_file}" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${cart2polar_pc_file}")
