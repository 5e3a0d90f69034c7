# SPDX-License-Identifier: MIT
# Runs each example with its output on /dev/full, where every write fails as
# on a full disk: each must say so on standard error, naming the file, and
# exit with a failure status, never 0 with a file left short.
#
# MAKE_SAMPLE, TUNNEL (the examples), SAMPLE (the texture tunnel reads).
cmake_policy(VERSION 3.16)
set(full /dev/full)
foreach(case "make_sample|${MAKE_SAMPLE}|${full}" "tunnel|${TUNNEL}|${SAMPLE}|2|${full}")
  string(REPLACE "|" ";" case "${case}")
  list(POP_FRONT case what)
  execute_process(COMMAND ${case} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "^${full}: No space left on device\n$")
    message(SEND_ERROR "${what}: exit status ${status}, standard error:\n${err}")
  endif()
endforeach()
