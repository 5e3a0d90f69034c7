# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and checks that every file a user
# of the command or of the library needs is there. The consumer tests
# (check_consumer.cmake) then build against this prefix; for them the
# installed command's table of the sample is left in WORK/expected.OUT.
#
# The prefix, PREFIX (inside WORK), is given at install time, as the README's
# install does.
#
# BUILD, CONFIG, WORK, PREFIX, SAMPLE, and INSTALLED: the files expected under
# the prefix, relative to it, separated by '|'.
cmake_policy(VERSION 3.16)
string(REPLACE "|" ";" INSTALLED "${INSTALLED}")
set(prefix "${PREFIX}")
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

# The installed command gives the consumers' expectation. It is given the
# sample by a name relative to a folder of its own: the result's name is cut
# at the argument's first dot, and the folders above may hold dots of their
# own (a source unpacked as cart2polar-1.0.0/), which would put the result
# beside them, outside the build.
file(COPY ${SAMPLE} DESTINATION ${WORK})
set(run_folder ${WORK}/run)
file(MAKE_DIRECTORY ${run_folder})
file(COPY ${SAMPLE} DESTINATION ${run_folder})
get_filename_component(name ${SAMPLE} NAME_WE)
run(${prefix}/bin/cart2polar ${name}.raw WORKING_DIRECTORY ${run_folder})
if(NOT output MATCHES "\nWriting ${name}[.]OUT: ok[.]\n")
  message(FATAL_ERROR "the installed command did not write ${name}.OUT:\n${output}")
endif()
file(GLOB left RELATIVE ${run_folder} ${run_folder}/*)
list(SORT left)
if(NOT left STREQUAL "${name}.OUT;${name}.raw")
  message(FATAL_ERROR "the installed command left in its folder: ${left}")
endif()
file(RENAME ${run_folder}/${name}.OUT ${WORK}/expected.OUT)
