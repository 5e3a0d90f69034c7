# SPDX-License-Identifier: MIT
# The packages of cart2polar, made by cpack from the install components, at
# the top level only (cmake/cart2polar_install.cmake includes this file
# before it opens the install's new folders): the two Debian packages, the
# tar package of the install, the Windows zip (cmake/windows_package.cmake),
# and the source tarball of the commit (the target dist). Their version is
# CART2POLAR_PACKAGE_VERSION (cmake/release_version.cmake), their file
# names carry CART2POLAR_ARCHIVE_VERSION.
set(CART2POLAR_CONTACT "cart2polar developers <maintainers@users.noreply.c-seed-695cf3ca.example>")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The documentation of the two Debian packages, each in its own folder as
# Debian wants: the copyright in Debian's machine-readable format, with the
# copyright line and the licence text (Expat is Debian's name for this MIT
# licence) from LICENSE; the Debian change log, one entry per release
# (cmake/debian_changelog.cmake); and CHANGELOG.md as it is. Only the package
# components hold them (EXCLUDE_FROM_ALL), and only at the top level: a plain
# install, which a distributor's own packaging takes, ships none of them, and
# neither does a parent project's. The tar package carries LICENSE and
# CHANGELOG.md as they are, in CMAKE_INSTALL_DOCDIR (component
# cart2polar_archive, which CPackProjectConfig.cmake adds to the install).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(CART2POLAR_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" license_text "${license}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(CART2POLAR_LICENSE_TEXT " ${license_text}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${cart2polar_generated}/copyright @ONLY)
include(${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake)
cart2polar_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${cart2polar_generated}/changelog.txt
  cart2polar ${PROJECT_VERSION} "${CART2POLAR_CONTACT}")
cart2polar_compressed(${cart2polar_generated}/changelog.txt ${cart2polar_generated}/changelog changelog)
cart2polar_compressed(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${cart2polar_generated}/CHANGELOG.md upstream_changelog)
set(package_docs ${cart2polar_generated}/copyright ${changelog} ${upstream_changelog})
install(FILES ${package_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/cart2polar
  COMPONENT cart2polar EXCLUDE_FROM_ALL)
install(FILES ${package_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libcart2polar-dev
  COMPONENT cart2polar_dev EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cart2polar_archive EXCLUDE_FROM_ALL)

# Values reach cpack as they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME cart2polar)
set(CPACK_PACKAGE_VENDOR "The cart2polar authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${CART2POLAR_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Beside each package, its SHA-256 sum: <package>.sha256.
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Packages made from the same commit are the same bytes, on any machine and
# at any time: cmake/reproducible_packages.cmake rewrites each in a fixed
# order, with the times of SOURCE_DATE_EPOCH, which CPackProjectConfig.cmake
# sets to the release date when the caller has not set it.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible_packages.cmake)
# The packages' version, a pre-release between releases
# (cmake/release_version.cmake), recorded for the scripts that look for the
# files (.ci/stage_tarball.sh, tests/release/check_reproducible.sh).
set(CPACK_PACKAGE_VERSION ${CART2POLAR_PACKAGE_VERSION})
set(CART2POLAR_PACKAGE_VERSION ${CART2POLAR_PACKAGE_VERSION} CACHE INTERNAL "The packages' version")
set(CART2POLAR_ARCHIVE_VERSION ${CART2POLAR_ARCHIVE_VERSION} CACHE INTERNAL "The version in the packages' file names")
# The tarball of the install names the system and the processor it is for.
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${CART2POLAR_ARCHIVE_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
if(TARGET cart2polar)
  set(CPACK_COMPONENTS_ALL cart2polar cart2polar_dev)
else()
  set(CPACK_COMPONENTS_ALL cart2polar_dev)
endif()

# Debian: one package per component, cpack -G DEB. The packaged command must
# link the C library dynamically (see cmake/cart2polar_link.cmake);
# CPackProjectConfig.cmake stops a package of any other build.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_CART2POLAR_PACKAGE_NAME cart2polar)
set(CPACK_DEBIAN_CART2POLAR_DESCRIPTION
"convert raw 256x256 textures into polar lookup tables
cart2polar reads a raw texture of 256 rows of 256 one-byte texels and writes
it resampled into polar layout: each row of the result is a ring around the
texture's centre, each column one of 256 angle steps of a full turn. Tables
like this drive real-time polar effects such as tunnels and swirls, where a
table lookup replaces the trigonometry.

The result is exact to the bit and the same on every machine.")
set(CPACK_DEBIAN_CART2POLAR_DEV_PACKAGE_NAME libcart2polar-dev)
set(CPACK_DEBIAN_CART2POLAR_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CART2POLAR_DEV_DESCRIPTION
"polar remap of 256x256 textures - development files
The cart2polar remap library resamples a 256x256 Cartesian texture into a
polar lookup table (rings by angle steps), exact to the bit, with no I/O and
no failure cases. It is the library behind the cart2polar command.

This package holds the header files, the static library, and the CMake
(find_package(cart2polar), target cart2polar::remap) and pkg-config
(cart2polar) files.")

# Tar: everything in one, cpack -G TGZ.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

# Source: the tarball of the commit (cmake/source_archive.cmake), made by the
# target dist; cpack --config CPackSourceConfig.cmake, which would take
# whatever lies in the tree, refuses (CPackProjectConfig.cmake).
set(CART2POLAR_SOURCE_ARCHIVE ${PROJECT_NAME}-${CART2POLAR_ARCHIVE_VERSION}.tar.gz)
# Only a git checkout whose top is this source folder has a commit to pack.
find_package(Git QUIET)
set(cart2polar_git_top "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE cart2polar_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(cart2polar_git_top)
  file(REAL_PATH "${cart2polar_git_top}" cart2polar_git_top)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" cart2polar_source_real)
endif()
if(cart2polar_git_top AND cart2polar_git_top STREQUAL cart2polar_source_real)
  # A tarball is made only of a CHANGELOG.md that tests/check_changelog.cmake accepts.
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DMARKDOWN=${PROJECT_SOURCE_DIR}/CHANGELOG.md
      -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/tests/check_changelog.cmake
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE=${PROJECT_SOURCE_DIR}
      -DPREFIX=${PROJECT_NAME}-${CART2POLAR_ARCHIVE_VERSION} -DOUT=${PROJECT_BINARY_DIR}/${CART2POLAR_SOURCE_ARCHIVE}
      -P ${PROJECT_SOURCE_DIR}/cmake/source_archive.cmake
    COMMENT "Source tarball ${CART2POLAR_SOURCE_ARCHIVE} of the commit checked out"
    VERBATIM)
else()
  message(STATUS "cart2polar: no target dist: the source is not a git checkout")
endif()

get_target_property(remap_type cart2polar_remap TYPE)
if(TARGET cart2polar)
  get_target_property(CART2POLAR_COMMAND_LINK cart2polar CART2POLAR_LINK)
else()
  set(CART2POLAR_COMMAND_LINK none)
endif()
# A command with the C++ runtime linked in (cmake/cart2polar_link.cmake) is
# packaged with the runtime's source named in Static-Built-Using, which
# cmake/reproducible_packages.cmake writes into the control file, and with
# the lintian override for that field, which the lintian of Debian 12 does
# not know yet (docs/packages.md).
set(CPACK_CART2POLAR_STATIC_BUILT_USING "")
if(CART2POLAR_COMMAND_LINK STREQUAL "runtime")
  include(${PROJECT_SOURCE_DIR}/cmake/static_built_using.cmake)
  get_target_property(archives cart2polar CART2POLAR_LINKED_ARCHIVES)
  cart2polar_static_built_using(CPACK_CART2POLAR_STATIC_BUILT_USING ${archives})
  message(STATUS "cart2polar: Static-Built-Using: ${CPACK_CART2POLAR_STATIC_BUILT_USING}")
  file(WRITE ${cart2polar_generated}/lintian-overrides
    "# Static-Built-Using (deb-control(5), dpkg 1.21.3 and later) names the source of\n"
    "# the C++ runtime linked into the command; this lintian does not list the field.\n"
    "cart2polar: unknown-field Static-Built-Using\n")
  install(FILES ${cart2polar_generated}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME cart2polar COMPONENT cart2polar EXCLUDE_FROM_ALL)
endif()
set(CART2POLAR_REMAP_TYPE ${remap_type})
# The Windows download, cpack -G ZIP.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/windows_package.cmake)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in
  ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
# The package's file name without its extension, for the tests (include(CPack)
# changes CPACK_PACKAGE_FILE_NAME).
set(CART2POLAR_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
include(CPack)
