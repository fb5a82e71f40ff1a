# The members that only the debug library has: libzarn_d exports them,
# every other build none of them.
#   cmake -DNM=nm -DLIBRARY=libzarn.so -DLIBRARY_TYPE=SHARED -DCONFIG=Release -P check_debug_members.cmake
include(${CMAKE_CURRENT_LIST_DIR}/library_symbols.cmake)
read_library_symbols(nm_output)
set(debug_members
  "Zarn::debug::describe"
  "Zarn::debug::graph"
  "Zarn::detail::describe_signal"
  "Zarn::detail::enter_connect_site("
  "Zarn::detail::leave_connect_site()"
  "Zarn::detail::debug_slot_made("
  "Zarn::detail::debug_node_gone("
  "Zarn::detail::debug_object_made(")
set(found "")
set(missing "")
foreach(member IN LISTS debug_members)
  string(FIND "${nm_output}" "${member}" position)
  if(position EQUAL -1)
    list(APPEND missing "${member}")
  else()
    list(APPEND found "${member}")
  endif()
endforeach()
if(CONFIG STREQUAL "Debug")
  if(missing)
    list(JOIN missing "\n  " listed)
    message(FATAL_ERROR "the debug library lacks:\n  ${listed}")
  endif()
  message(STATUS "the debug library has its own members")
else()
  if(found)
    list(JOIN found "\n  " listed)
    message(FATAL_ERROR "${LIBRARY} has members of the debug library:\n  ${listed}")
  endif()
  message(STATUS "no member of the debug library in ${LIBRARY}")
endif()
