# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DMAKE_PROGRAM=...
#       -DCXX_COMPILER=... -P tour-alone.cmake
# The README's main job on a machine with only CMake, a build tool and a
# compiler: GoogleTest (installed or as sources), Google Benchmark, Boost and
# pkg-config are hidden. Zarn must configure with the tests and benchmarks
# switched off, one line each, build what the README's command builds (the
# tour and what it needs), and run the tour.
file(REMOVE_RECURSE "${BINARY_DIR}")
file(MAKE_DIRECTORY "${BINARY_DIR}/path")

# A PATH that has every program of the real one but pkg-config.
if(CMAKE_HOST_WIN32)
  message(FATAL_ERROR "tour-alone.cmake needs a POSIX PATH")
endif()
# (Through the shell: program names such as "[" do not survive CMake lists.)
execute_process(COMMAND sh -c [[
out=$1
IFS=:
for dir in $PATH; do
  [ -d "$dir" ] || continue
  for program in "$dir"/*; do
    name=${program##*/}
    case $name in *pkg-config*|*pkgconf*) continue ;; esac
    [ -e "$out/$name" ] || [ -L "$out/$name" ] || ln -s "$program" "$out/$name"
  done
done]] sh "${BINARY_DIR}/path" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not build a PATH without pkg-config")
endif()
set(ENV{PATH} "${BINARY_DIR}/path")
set(ENV{PKG_CONFIG} "")
find_program(pkg_config_left NAMES pkg-config pkgconf NO_CACHE)
if(pkg_config_left)
  message(FATAL_ERROR "pkg-config is still reachable: ${pkg_config_left}")
endif()

set(arguments -S "${SOURCE_DIR}" -B "${BINARY_DIR}/build" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  "-DZARN_GTEST_SOURCE_DIR=${BINARY_DIR}/no-googletest")
if(DEFINED WARNINGS_AS_ERRORS AND NOT WARNINGS_AS_ERRORS STREQUAL "")
  list(APPEND arguments "-DZARN_WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}")
endif()
if(MAKE_PROGRAM)
  list(APPEND arguments "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${arguments}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring Zarn without the test frameworks failed")
endif()
foreach(line IN ITEMS "Zarn: tests off: GoogleTest not found" "Zarn: benchmarks off: Google Benchmark not found")
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configuring said nothing like \"${line}\"")
  endif()
endforeach()

# The README's command, with this test's build tree for its preset's.
file(STRINGS "${SOURCE_DIR}/README.md" tour_commands REGEX "cmake --build --preset release .*examples/tour")
list(LENGTH tour_commands tour_command_count)
if(NOT tour_command_count EQUAL 1)
  message(FATAL_ERROR "the README has ${tour_command_count} commands that run the tour, not one")
endif()
if(NOT tour_commands MATCHES "cmake --build --preset release --target tour &&")
  message(FATAL_ERROR "the README's tour command builds more than the tour: ${tour_commands}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}/build" --target tour
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "building Zarn without the test frameworks failed")
endif()
execute_process(COMMAND "${BINARY_DIR}/build/examples/tour"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tour exited with ${result}")
endif()
foreach(left_out IN ITEMS examples/core_walkthrough examples/events)
  if(EXISTS "${BINARY_DIR}/build/${left_out}")
    message(FATAL_ERROR "building the tour built ${left_out} too")
  endif()
endforeach()
message("tour ran without test frameworks")
