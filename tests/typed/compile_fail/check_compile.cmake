# Compiles SOURCE for syntax only and checks the outcome its comments ask for:
#   // expect: compiles
#   // expect-error: <text that the diagnostics must contain>
#   // expect-regex: <regular expression that the diagnostics must match>
#   // expect-error-count: <number of errors the compiler reports>
#   // expect-lines-at-most: <number of lines the whole output may take>
#   // compile-flags: <flags>  (optional; replace the default STANDARD_FLAG,
#                               -std=c++17 unless given, as in
#                               "// compile-flags: -std=c++14")
# A program that is expected to fail passes only if the compiler fails AND
# every expected text is there, so a failure for another reason counts as
# a failure of the test.
if(NOT STANDARD_FLAG)
  set(STANDARD_FLAG -std=c++17)
endif()
foreach(variable COMPILER SOURCE INCLUDE_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_compile.cmake: ${variable} is not set")
  endif()
endforeach()

file(STRINGS ${SOURCE} expect_lines REGEX "^// expect")
file(STRINGS ${SOURCE} flag_lines REGEX "^// compile-flags: ")
set(compile_flags ${STANDARD_FLAG})
foreach(line IN LISTS flag_lines)
  string(REGEX REPLACE "^// compile-flags: " "" flags "${line}")
  separate_arguments(compile_flags UNIX_COMMAND "${flags}")
endforeach()
set(expect_compiles FALSE)
set(expected_texts)
set(expected_patterns)
set(expected_error_count)
set(expected_max_lines)
foreach(line IN LISTS expect_lines)
  if(line MATCHES "^// expect: compiles$")
    set(expect_compiles TRUE)
  elseif(line MATCHES "^// expect-error: (.+)$")
    list(APPEND expected_texts "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^// expect-regex: (.+)$")
    list(APPEND expected_patterns "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^// expect-error-count: ([0-9]+)$")
    set(expected_error_count ${CMAKE_MATCH_1})
  elseif(line MATCHES "^// expect-lines-at-most: ([0-9]+)$")
    set(expected_max_lines ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT expect_compiles AND NOT expected_texts AND NOT expected_patterns)
  message(FATAL_ERROR "${SOURCE} states no expectation")
endif()

execute_process(
  COMMAND ${COMPILER} ${compile_flags} -fsyntax-only -Wall -Wextra -Wpedantic -I${INCLUDE_DIR} ${SOURCE}
  RESULT_VARIABLE exit_code
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(expect_compiles)
  if(NOT exit_code EQUAL 0)
    message(FATAL_ERROR "${SOURCE} must compile, but the compiler failed:\n${output}")
  endif()
  return()
endif()

if(exit_code EQUAL 0)
  message(FATAL_ERROR "${SOURCE} must not compile, but it did")
endif()
foreach(text IN LISTS expected_texts)
  string(FIND "${output}" "${text}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "${SOURCE} failed, but without \"${text}\":\n${output}")
  endif()
endforeach()
foreach(pattern IN LISTS expected_patterns)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "${SOURCE} failed, but its diagnostics do not match \"${pattern}\":\n${output}")
  endif()
endforeach()
if(DEFINED expected_error_count AND NOT expected_error_count STREQUAL "")
  string(REGEX MATCHALL "error:" errors "${output}")
  list(LENGTH errors error_count)
  if(NOT error_count EQUAL expected_error_count)
    message(FATAL_ERROR "${SOURCE} failed with ${error_count} errors, not ${expected_error_count}:\n${output}")
  endif()
endif()
if(DEFINED expected_max_lines AND NOT expected_max_lines STREQUAL "")
  string(REGEX MATCHALL "\n" newlines "${output}")
  list(LENGTH newlines line_count)
  if(line_count GREATER expected_max_lines)
    message(FATAL_ERROR "${SOURCE} failed in ${line_count} lines, more than ${expected_max_lines}:\n${output}")
  endif()
endif()
