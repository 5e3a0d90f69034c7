# SPDX-License-Identifier: MIT
# Installs the build with DESTDIR, as a package or a staged install is made,
# and checks what its pkg-config file gives there (check_pkg_config_flags.sh):
# - for the prefix /usr, a distribution's: -lcart2polar_remap alone, the
#   system's folders left out;
# - for a prefix that holds a space: the staged tree's folders, each whole.
# (The consumer tests build against a tree installed with --prefix.)
#
# BUILD, CONFIG, WORK, LIBDIR.
cmake_policy(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)
find_program(pkg_config pkg-config)
if(NOT pkg_config)
  message(STATUS "SKIPPED: pkg-config is not installed")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
foreach(prefix "/usr" "/opt/My Tools/c2p")
  set(staged "${WORK}/staged")
  file(REMOVE_RECURSE "${staged}")
  run(${CMAKE_COMMAND} -E env "DESTDIR=${staged}" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --config ${CONFIG})
  if(prefix STREQUAL "/usr")
    set(expected system)
  else()
    set(expected "${staged}${prefix}" ${LIBDIR})
  endif()
  run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${staged}${prefix}/${LIBDIR}/pkgconfig"
      sh ${CMAKE_CURRENT_LIST_DIR}/check_pkg_config_flags.sh ${expected})
endforeach()
