# Installs the build into a scratch prefix, builds a separate project against
# the installed package, and checks that its remap of the sample matches the
# installed tool's result byte for byte.
set(prefix ${WORK}/prefix)
set(consumer_build ${WORK}/consumer)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --config ${CONFIG})
foreach(installed bin/cart2polar include/cart2polar/remap.h share/man/man1/cart2polar.1
        ${LIBDIR}/cmake/cart2polar/cart2polarConfig.cmake
        ${LIBDIR}/cmake/cart2polar/cart2polarConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer -B ${consumer_build}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${consumer_build} --config ${CONFIG})

file(COPY ${SOURCE}/examples/sample.raw DESTINATION ${WORK})
run(${consumer_build}/consumer ${WORK}/sample.raw ${WORK}/consumer.OUT)
run(${prefix}/bin/cart2polar ${WORK}/sample.raw)
run(${CMAKE_COMMAND} -E compare_files ${WORK}/consumer.OUT ${WORK}/sample.OUT)
file(REMOVE_RECURSE ${WORK})
