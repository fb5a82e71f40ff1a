# The library's file name: libzarn_d.so in a Debug build, libzarn.so in any
# other; libzarn_d.a and libzarn.a for a static library.
#   cmake -DFILE_NAME=<name> -DCONFIG=<config> [-DLIBRARY_TYPE=STATIC] -P check_library_name.cmake
set(suffix ".so")
if(LIBRARY_TYPE STREQUAL "STATIC")
  set(suffix ".a")
endif()
if(CONFIG STREQUAL "Debug")
  set(expected "libzarn_d${suffix}")
else()
  set(expected "libzarn${suffix}")
endif()
# TARGET_FILE_NAME may carry the full version (libzarn.so.1.0.0).
string(REPLACE "." "\\." pattern "${expected}")
if(NOT FILE_NAME MATCHES "^${pattern}(\\.[0-9]+)*$")
  message(FATAL_ERROR "a ${CONFIG} build names the library ${FILE_NAME}, expected ${expected}")
endif()
message(STATUS "${CONFIG} build: ${FILE_NAME}")
