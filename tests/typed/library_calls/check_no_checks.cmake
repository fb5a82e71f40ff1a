# Compiles SOURCE to assembly twice: with ZARN_DEBUG, where the debug
# library's checks must show (their failure path, which ends in abort), and
# without, where nothing of them may remain.
foreach(variable COMPILER SOURCE INCLUDE_DIR OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_no_checks.cmake: ${variable} is not set")
  endif()
endforeach()

foreach(mode release debug)
  set(flags -std=c++17 -O2 -S -I${INCLUDE_DIR})
  if(mode STREQUAL "debug")
    list(APPEND flags -DZARN_DEBUG)
  endif()
  execute_process(
    COMMAND ${COMPILER} ${flags} ${SOURCE} -o ${OUTPUT}.${mode}.s
    RESULT_VARIABLE exit_code
    ERROR_VARIABLE errors)
  if(NOT exit_code EQUAL 0)
    message(FATAL_ERROR "compiling ${SOURCE} (${mode}) failed:\n${errors}")
  endif()
  file(READ ${OUTPUT}.${mode}.s assembly)
  string(REGEX MATCHALL "debug_failure|abort|stderr|Zarn: " found_${mode} "${assembly}")
endforeach()

if(NOT found_debug)
  message(FATAL_ERROR "with ZARN_DEBUG the probe shows no check: the test reads the assembly wrongly")
endif()
if(found_release)
  list(REMOVE_DUPLICATES found_release)
  message(FATAL_ERROR "without ZARN_DEBUG the code still carries checks: ${found_release}")
endif()
message(STATUS "checks present with ZARN_DEBUG only")
