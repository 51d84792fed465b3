# Runs the binary128 solve with libgcc's routines, under LD_PRELOAD of the companion, and linked
# with -loru-f128: the three outputs must be identical, and in the last two the program's
# multiplications must be bound to the companion.
#   cmake -DPLAIN=<exe> -DLINKED=<exe> -DCOMPANION=<liboru-f128.so> -DORDER=<n> -P same_output.cmake
function(run out_var bind_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=bindings ${ARGN} ${ORDER}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
  string(REGEX MATCH "binding file [^\n]* to [^\n]*liboru-f128\\.so[^\n]*`__multf3'" bound "${err}")
  set(${bind_var} "${bound}" PARENT_SCOPE)
endfunction()

run(plain plain_bound ${PLAIN})
run(preloaded preload_bound ${CMAKE_COMMAND} -E env LD_PRELOAD=${COMPANION} ${PLAIN})
run(linked linked_bound ${LINKED})
if(plain_bound OR NOT preload_bound OR NOT linked_bound)
  message(FATAL_ERROR "__multf3 bound to the companion: plain '${plain_bound}', preloaded '${preload_bound}', "
                      "linked '${linked_bound}'")
endif()
if(NOT plain STREQUAL preloaded OR NOT plain STREQUAL linked)
  message(FATAL_ERROR "outputs differ\nlibgcc:\n${plain}\npreloaded:\n${preloaded}\nlinked:\n${linked}")
endif()
if(NOT plain MATCHES "max \\|r\\|")
  message(FATAL_ERROR "no result printed:\n${plain}")
endif()
message(STATUS "${plain}")
