# SPDX-License-Identifier: MIT
# run(<command> [args...]): one step of a test script. Runs in run_directory
# when the script sets it, stops the test with the step's output when the step
# fails, and leaves that output in `output` for the script to inspect.
function(run)
  set(where "")
  if(run_directory)
    set(where WORKING_DIRECTORY ${run_directory})
  endif()
  execute_process(COMMAND ${ARGN} ${where} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()
