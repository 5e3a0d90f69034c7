# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and checks that every file a user
# of the command or of the library needs is there. The consumer tests
# (check_consumer.cmake) then build against this prefix; for them the
# installed command's table of the sample is left in WORK/expected.OUT.
#
# BUILD, CONFIG, WORK, SAMPLE, and INSTALLED: the files expected under the
# prefix, relative to it, separated by '|'.
cmake_policy(VERSION 3.16)
string(REPLACE "|" ";" INSTALLED "${INSTALLED}")
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --config ${CONFIG})
set(missing "")
foreach(installed IN LISTS INSTALLED)
  if(NOT EXISTS ${prefix}/${installed})
    list(APPEND missing ${installed})
  endif()
endforeach()
if(missing)
  file(GLOB_RECURSE present RELATIVE ${prefix} ${prefix}/*)
  list(JOIN missing "\n  " missing)
  list(JOIN present "\n  " present)
  message(FATAL_ERROR "not installed:\n  ${missing}\ninstalled:\n  ${present}")
endif()

# The installed command, run from the prefix, gives the consumers' expectation.
file(COPY ${SAMPLE} DESTINATION ${WORK})
get_filename_component(name ${SAMPLE} NAME_WE)
# Named relative to WORK: the result is named after the argument cut at its
# first dot, which a dotted folder above (cart2polar-1.0.0/) would hold.
run(${prefix}/bin/cart2polar ${name}.raw WORKING_DIRECTORY ${WORK})
file(RENAME ${WORK}/${name}.OUT ${WORK}/expected.OUT)
