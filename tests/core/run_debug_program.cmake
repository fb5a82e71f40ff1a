# Builds SOURCE with ZARN_DEBUG against the release library LIBRARY and runs it.
#   cmake -DCOMPILER=c++ -DSOURCE=debug_program.cpp -DINCLUDE_DIR=. -DLIBRARY=libzarn.so
#         -DOUTPUT=program -P run_debug_program.cmake
foreach(variable COMPILER SOURCE INCLUDE_DIR LIBRARY OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_debug_program.cmake: ${variable} is not set")
  endif()
endforeach()
get_filename_component(library_dir ${LIBRARY} DIRECTORY)
execute_process(
  COMMAND ${COMPILER} -std=c++17 -DZARN_DEBUG -I${INCLUDE_DIR} ${SOURCE} ${LIBRARY}
    -Wl,-rpath,${library_dir} -pthread -o ${OUTPUT}
  RESULT_VARIABLE exit_code
  ERROR_VARIABLE errors)
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "building ${SOURCE} with ZARN_DEBUG failed:\n${errors}")
endif()
execute_process(COMMAND ${OUTPUT} RESULT_VARIABLE exit_code ERROR_VARIABLE errors)
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "a ZARN_DEBUG program on ${LIBRARY} ended with ${exit_code}:\n${errors}")
endif()
message(STATUS "a ZARN_DEBUG program runs on ${LIBRARY}")
