# Reads what LIBRARY defines into OUT, as `nm -C --defined-only` prints it:
# its dynamic symbols, or for an archive (LIBRARY_TYPE STATIC), which has
# none, its objects' global symbols. Included by the symbol checks.
function(read_library_symbols out)
  set(dynamic -D)
  if(LIBRARY_TYPE STREQUAL "STATIC")
    set(dynamic -g)
  endif()
  execute_process(
    COMMAND ${NM} ${dynamic}C --defined-only ${LIBRARY}
    OUTPUT_VARIABLE nm_output
    ERROR_VARIABLE nm_error
    RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${nm_error}")
  endif()
  set(${out} "${nm_output}" PARENT_SCOPE)
endfunction()
