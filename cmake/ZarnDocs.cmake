# The API reference: `cmake --build --preset release --target docs` runs
# Doxygen over the headers and writes docs/html/index.html in the build tree.
# docs/doxygen/contracts.py turns the contract comments above declarations
# into Doxygen's documentation; every public name must have one, and with
# ZARN_WARNINGS_AS_ERRORS a warning fails the target.
find_package(Doxygen QUIET)
find_package(Python3 QUIET COMPONENTS Interpreter)
if(NOT DOXYGEN_FOUND OR NOT Python3_Interpreter_FOUND)
  message(STATUS "Zarn: docs target off: Doxygen or Python 3 not found (apt-get install doxygen python3)")
  return()
endif()

set(ZARN_DOCS_OUTPUT "${PROJECT_BINARY_DIR}/docs")
set(ZARN_DOCS_FILTER "${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/doxygen/contracts.py")
if(ZARN_WARNINGS_AS_ERRORS)
  set(ZARN_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(ZARN_DOCS_WARN_AS_ERROR NO)
endif()
configure_file("${PROJECT_SOURCE_DIR}/docs/doxygen/Doxyfile.in" "${ZARN_DOCS_OUTPUT}/Doxyfile" @ONLY)
add_custom_target(docs
  COMMAND "${DOXYGEN_EXECUTABLE}" "${ZARN_DOCS_OUTPUT}/Doxyfile"
  WORKING_DIRECTORY "${ZARN_DOCS_OUTPUT}"
  COMMENT "API reference: ${ZARN_DOCS_OUTPUT}/html/index.html"
  VERBATIM)

# The filter's own cases; the docs target itself checks the headers.
if(ZARN_BUILD_TESTS)
  add_test(NAME docs.contracts_filter
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/docs/doxygen/contracts_test.py")
  set_tests_properties(docs.contracts_filter PROPERTIES LABELS docs)
endif()
