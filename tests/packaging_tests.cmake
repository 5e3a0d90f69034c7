# SPDX-License-Identifier: MIT
# Tests of how cart2polar is installed, packaged and used as a library,
# included by tests/CMakeLists.txt for native builds:
# - the field Static-Built-Using named from the static archives in the
#   command, against a stand-in for dpkg-query;
# - the packages' Debian change log made from CHANGELOG.md's headings, and
#   that the change log, project(), the manual and the packages agree on the
#   version and its date;
# - installed into a scratch prefix (check_install.cmake, run once as a
#   fixture), then found by CMake, pkg-config and meson (check_consumer.cmake);
# - installed with DESTDIR for /usr and for a prefix with a space: what the
#   pkg-config file gives there (check_pkg_config.cmake);
# - installed under umask 077: readable by all, and without the packages'
#   documentation (check_install_modes.cmake);
# - taken as a subproject by a parent project with its own remap target
#   (check_subproject.cmake), by add_subdirectory and by FetchContent, without
#   and with CART2POLAR_INSTALL.
get_target_property(remap_type cart2polar_remap TYPE)
if(remap_type STREQUAL SHARED_LIBRARY)
  set(shared ON)
else()
  set(shared OFF)
endif()
set(compiler -DCXX=${CMAKE_CXX_COMPILER} "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DGENERATOR=${CMAKE_GENERATOR}")

if(UNIX)
  add_test(NAME static_built_using_names_each_source_once
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/static-built-using
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_static_built_using.cmake)
endif()

add_test(NAME debian_changelog_follows_changelog_headings
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/debian-changelog
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_debian_changelog.cmake)
add_test(NAME changelog_is_well_formed
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DMARKDOWN=${PROJECT_SOURCE_DIR}/CHANGELOG.md
    -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_changelog.cmake)
set_tests_properties(debian_changelog_follows_changelog_headings changelog_is_well_formed PROPERTIES LABELS release)

if(CART2POLAR_INSTALL)
  add_test(NAME release_agrees_across_changelog_manual_and_packages
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/release-versions
      -DVERSION=${CART2POLAR_PACKAGE_VERSION} -DDATE=${CART2POLAR_DATE} -DMANUAL=${PROJECT_BINARY_DIR}/cart2polar.1
      -DPACKAGED=${PROJECT_BINARY_DIR}/install/changelog.txt
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_release.cmake)
  set_tests_properties(release_agrees_across_changelog_manual_and_packages PROPERTIES LABELS release)

  set(installed bin/cart2polar ${CART2POLAR_INSTALLED_MAN_PAGE}
      include/cart2polar/remap.h include/cart2polar/version.h include/cart2polar/export.h
      ${CMAKE_INSTALL_LIBDIR}/cmake/cart2polar/cart2polarConfig.cmake
      ${CMAKE_INSTALL_LIBDIR}/cmake/cart2polar/cart2polarConfigVersion.cmake
      ${CMAKE_INSTALL_LIBDIR}/cmake/cart2polar/cart2polarTargets.cmake
      ${CMAKE_INSTALL_LIBDIR}/pkgconfig/cart2polar.pc)
  if(shared)
    list(APPEND installed
      ${CMAKE_INSTALL_LIBDIR}/$<TARGET_LINKER_FILE_NAME:cart2polar_remap>
      ${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:cart2polar_remap>
      ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:cart2polar_remap>)
  else()
    list(APPEND installed ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:cart2polar_remap>)
  endif()
  # A list would not survive as one argument of add_test.
  string(REPLACE ";" "|" installed "${installed}")
  set(work ${CMAKE_CURRENT_BINARY_DIR}/installed)
  # Given at install time, and holding a space, as a user's prefix may.
  set(scratch_prefix "${work}/My Tools/c2p")
  add_test(NAME install_into_a_scratch_prefix
    COMMAND ${CMAKE_COMMAND}
      -DBUILD=${PROJECT_BINARY_DIR} -DCONFIG=$<CONFIG> -DWORK=${work} "-DPREFIX=${scratch_prefix}"
      -DSAMPLE=${PROJECT_SOURCE_DIR}/examples/sample.raw "-DINSTALLED=${installed}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_install.cmake)
  set_tests_properties(install_into_a_scratch_prefix PROPERTIES FIXTURES_SETUP cart2polar_installed)
  # A shared build for a system prefix installs a command without a run path,
  # which finds the library where the system's are; in the scratch prefix it
  # is told where instead.
  get_target_property(run_path cart2polar INSTALL_RPATH)
  if(shared AND NOT run_path)
    set_tests_properties(install_into_a_scratch_prefix PROPERTIES
      ENVIRONMENT "LD_LIBRARY_PATH=${scratch_prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()

  if(UNIX)
    add_test(NAME install_under_umask_077_is_readable_by_all
      COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DCONFIG=$<CONFIG>
        -DWORK=${CMAKE_CURRENT_BINARY_DIR}/installed-umask-077
        -P ${CMAKE_CURRENT_SOURCE_DIR}/check_install_modes.cmake)
  endif()

  add_test(NAME pkg_config_file_follows_the_install_prefix
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DCONFIG=$<CONFIG>
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/installed-staged -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_pkg_config.cmake)
  set_tests_properties(pkg_config_file_follows_the_install_prefix PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")

  foreach(way cmake pkg-config meson)
    string(MAKE_C_IDENTIFIER ${way} name)
    add_test(NAME installed_library_builds_with_${name}
      COMMAND ${CMAKE_COMMAND}
        -DWAY=${way} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${work} -DCONFIG=$<CONFIG>
        -DLIBDIR=${CMAKE_INSTALL_LIBDIR} "-DPREFIX=${scratch_prefix}" ${compiler}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/check_consumer.cmake)
    set_tests_properties(installed_library_builds_with_${name} PROPERTIES
      FIXTURES_REQUIRED cart2polar_installed
      SKIP_REGULAR_EXPRESSION "SKIPPED:")
  endforeach()
endif()

foreach(case "add_subdirectory;OFF" "FetchContent;OFF" "FetchContent;ON")
  list(GET case 0 way)
  list(GET case 1 install)
  set(name subproject_beside_a_parent_remap_via_${way})
  if(install)
    string(APPEND name _installed)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      -DWAY=${way} -DINSTALL=${install} -DSHARED=${shared} -DSOURCE=${PROJECT_SOURCE_DIR}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name} -DTOOL=$<TARGET_FILE:cart2polar> ${compiler}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_subproject.cmake)
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
endforeach()
