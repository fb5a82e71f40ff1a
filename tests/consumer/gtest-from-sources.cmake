# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DMAKE_PROGRAM=...
#       -DCXX_COMPILER=... -DGTEST_SOURCE_DIR=... -P gtest-from-sources.cmake
# A machine with GoogleTest's sources (Debian's googletest) and no installed
# GoogleTest: the installed one is hidden, Zarn builds GoogleTest from the
# sources, and one of its test programs builds and passes.
file(REMOVE_RECURSE "${BINARY_DIR}")
set(arguments -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_EXAMPLES=OFF
  "-DZARN_GTEST_SOURCE_DIR=${GTEST_SOURCE_DIR}")
if(DEFINED WARNINGS_AS_ERRORS AND NOT WARNINGS_AS_ERRORS STREQUAL "")
  list(APPEND arguments "-DZARN_WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}")
endif()
if(MAKE_PROGRAM)
  list(APPEND arguments "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${arguments}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "configuring Zarn with GoogleTest's sources failed")
endif()
string(FIND "${output}" "Zarn: tests use GoogleTest built from" at)
if(at EQUAL -1)
  message("${output}")
  message(FATAL_ERROR "the tests did not take GoogleTest from its sources")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target zarn_core_node_tests
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "building a test program against GoogleTest's sources failed")
endif()
execute_process(COMMAND "${BINARY_DIR}/tests/core/zarn_core_node_tests" --gtest_brief=1
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the test program failed: ${result}")
endif()
message("tests built with GoogleTest from ${GTEST_SOURCE_DIR} passed")
