# The library's file name: libzarn_d.so in a Debug build, libzarn.so in any
# other.   cmake -DFILE_NAME=<name> -DCONFIG=<config> -P check_library_name.cmake
if(CONFIG STREQUAL "Debug")
  set(expected "libzarn_d.so")
else()
  set(expected "libzarn.so")
endif()
# TARGET_FILE_NAME may carry the full version (libzarn.so.1.0.0).
string(REPLACE "." "\\." pattern "${expected}")
if(NOT FILE_NAME MATCHES "^${pattern}(\\.[0-9]+)*$")
  message(FATAL_ERROR "a ${CONFIG} build names the library ${FILE_NAME}, expected ${expected}")
endif()
message(STATUS "${CONFIG} build: ${FILE_NAME}")
