# Compares the library's dynamic symbols with two lists: EXPORTED names
# every member that must be there, NOT_EXPORTED those that must not.
#   cmake -DNM=nm -DLIBRARY=libzarn.so -DEXPORTED=a.txt -DNOT_EXPORTED=b.txt -P check_symbols.cmake
# With -DLIBRARY_TYPE=STATIC the library is an archive, which has no dynamic
# symbols: its objects' global symbols are compared instead.
include(${CMAKE_CURRENT_LIST_DIR}/library_symbols.cmake)
read_library_symbols(nm_output)

# "<address> <type> <name>" -> "<name>", one per line, framed by newlines
# so that a search for "\n<name>\n" matches whole names only.
string(REGEX REPLACE "(^|\n)[0-9a-fA-F]* *[A-Za-z] " "\\1" symbols "${nm_output}")
set(symbols "\n${symbols}\n")

function(read_names file out)
  file(STRINGS ${file} lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND names "${line}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

read_names(${EXPORTED} wanted)
read_names(${NOT_EXPORTED} unwanted)

set(missing "")
foreach(name IN LISTS wanted)
  string(FIND "${symbols}" "\n${name}\n" position)
  if(position EQUAL -1)
    string(APPEND missing "\n  ${name}")
  endif()
endforeach()

set(extra "")
foreach(name IN LISTS unwanted)
  string(FIND "${symbols}" "\n${name}\n" position)
  if(NOT position EQUAL -1)
    string(APPEND extra "\n  ${name}")
  endif()
endforeach()

list(LENGTH wanted wanted_count)
if(missing OR extra)
  set(report "")
  if(missing)
    string(APPEND report "missing from ${LIBRARY}:${missing}\n")
  endif()
  if(extra)
    string(APPEND report "exported by ${LIBRARY} but belonging to the front end:${extra}\n")
  endif()
  message(FATAL_ERROR "${report}")
endif()
message(STATUS "all ${wanted_count} members exported")
