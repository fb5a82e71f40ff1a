# cmake -DSOURCE_DIR=... -DBINARY_DIR=... [-DPREFIX=...] [-DZARN_CHECKOUT=...]
#       [-DARCHIVE_FROM=<checkout>] -P run-consumer.cmake
# Configures, builds and runs the consumer project in an empty build
# directory with the compiler, generator, flags and build type of the Zarn
# build that registered the test; prints the program's output.
file(REMOVE_RECURSE "${BINARY_DIR}")
set(arguments
  -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND arguments "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(BUILD_TYPE)
  list(APPEND arguments "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
if(PREFIX)
  list(APPEND arguments "-DCMAKE_PREFIX_PATH=${PREFIX}")
endif()
if(ZARN_CHECKOUT)
  list(APPEND arguments "-DZARN_CHECKOUT=${ZARN_CHECKOUT}")
endif()
if(ARCHIVE_FROM)
  # A source archive of the checkout, as a release would ship it, for
  # FetchContent to download (from the file system) and unpack.
  file(GLOB entries RELATIVE "${ARCHIVE_FROM}" "${ARCHIVE_FROM}/*")
  list(REMOVE_ITEM entries build out .git)
  set(archive "${BINARY_DIR}-archive/zarn-source.tar.gz")
  file(REMOVE_RECURSE "${BINARY_DIR}-archive")
  file(MAKE_DIRECTORY "${BINARY_DIR}-archive")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${archive}" -- ${entries}
    WORKING_DIRECTORY "${ARCHIVE_FROM}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "packing ${ARCHIVE_FROM} failed")
  endif()
  list(APPEND arguments "-DZARN_ARCHIVE=file://${archive}")
endif()
if(VERSION_WANTED)
  list(APPEND arguments "-DZARN_VERSION_WANTED=${VERSION_WANTED}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" ${arguments}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "configuring the consumer failed")
endif()
if(PREFIX)
  # The package must come from the prefix, not from a copy elsewhere.
  file(STRINGS "${BINARY_DIR}/CMakeCache.txt" zarn_dir REGEX "^Zarn_DIR:")
  string(REGEX REPLACE "^Zarn_DIR:[A-Z]+=" "" zarn_dir "${zarn_dir}")
  file(REAL_PATH "${zarn_dir}" zarn_dir)
  file(REAL_PATH "${PREFIX}" real_prefix)
  string(FIND "${zarn_dir}/" "${real_prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "Zarn was found in ${zarn_dir}, outside ${PREFIX}")
  endif()
endif()

set(config_argument)
if(BUILD_TYPE)
  set(config_argument --config "${BUILD_TYPE}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" ${config_argument}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "building the consumer failed")
endif()

file(GLOB_RECURSE program LIST_DIRECTORIES false "${BINARY_DIR}/consumer" "${BINARY_DIR}/*/consumer")
if(NOT program)
  message(FATAL_ERROR "no consumer program in ${BINARY_DIR}")
endif()
list(GET program 0 program)
execute_process(COMMAND "${program}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer exited with ${result}")
endif()
