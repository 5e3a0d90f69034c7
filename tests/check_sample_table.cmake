# SPDX-License-Identifier: MIT
# Checks the table the command makes of the bundled sample against the
# committed SHA-256 of the table the native build and the reference remap
# made of it (tests/sample_table.sha256): the same bytes on every processor,
# under qemu-user and under Wine alike.
#
# TOOL (the command, after its emulator where it has one, '|' between the
# words), SAMPLE, SUM, WORK.
cmake_policy(VERSION 3.20)
string(REPLACE "|" ";" tool "${TOOL}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
configure_file(${SAMPLE} ${WORK}/sample.raw COPYONLY)
execute_process(COMMAND ${tool} sample.raw WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} sample.raw: ${status}\n${out}")
endif()
file(SHA256 ${WORK}/sample.OUT got)
file(STRINGS ${SUM} expected LIMIT_COUNT 1)
string(REGEX REPLACE " .*" "" expected "${expected}")
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "${TOOL}: the table of the sample has SHA-256 ${got}, not ${expected} (${SUM})")
endif()
file(REMOVE_RECURSE ${WORK})
