# Compiles SOURCE to assembly and lists, for each emission function in it
# (a name containing "emit" or "call_signal", the front end's instances
# included) and each proxy of a function or method slot (call_function,
# call_bound_method, call_method), the functions of the namespace Zarn that
# it calls without the file defining them: calls into the shared library. An emission may only
# place and end its guard, and release a slot node whose last reference its
# own call dropped; all else it does per connection is inline.
if(NOT STANDARD_FLAG)
  set(STANDARD_FLAG -std=c++17)
endif()
foreach(variable COMPILER SOURCE INCLUDE_DIR OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_library_calls.cmake: ${variable} is not set")
  endif()
endforeach()

execute_process(
  COMMAND ${COMPILER} ${STANDARD_FLAG} -O2 -S -I${INCLUDE_DIR} ${SOURCE} -o ${OUTPUT}
  RESULT_VARIABLE exit_code
  ERROR_VARIABLE errors)
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "compiling ${SOURCE} failed:\n${errors}")
endif()
file(STRINGS ${OUTPUT} lines)

# Mangled names: members of Zarn start _ZN4Zarn (or _ZNK4Zarn when const);
# C1/C2 and D1/D2 are the constructor and destructor variants.
set(allowed
  _ZN4Zarn11SignalExec_C1EPNS_10SignalNodeE
  _ZN4Zarn11SignalExec_C2EPNS_10SignalNodeE
  _ZN4Zarn11SignalExec_D1Ev
  _ZN4Zarn11SignalExec_D2Ev
  _ZN4Zarn8NodeBase11unreferenceEv)

set(checked "emit|call_signal|call_function|call_bound_method|call_method")
set(defined)
set(current "")
set(emissions)
set(called)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_.$]*):")
    set(current ${CMAKE_MATCH_1})
    list(APPEND defined ${current})
    if(current MATCHES "${checked}")
      list(APPEND emissions ${current})
    endif()
  elseif(line MATCHES "^[\t ]+\\.set[\t ]+([A-Za-z_][A-Za-z0-9_.$]*),")
    list(APPEND defined ${CMAKE_MATCH_1}) # an alias, such as a D1 destructor of a D2
  elseif(current MATCHES "${checked}"
         AND line MATCHES "^[\t ]+(call|callq|jmp|bl|b)[\t ]+\\*?(_ZN?K?4Zarn[A-Za-z0-9_.]+)")
    list(APPEND called ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT emissions)
  message(FATAL_ERROR "no emission function found in ${OUTPUT}: the check reads the assembly wrongly")
endif()
list(REMOVE_DUPLICATES called)

set(unexpected)
set(seen_guard FALSE)
foreach(name IN LISTS called)
  list(FIND defined ${name} here)
  if(NOT here EQUAL -1)
    continue() # inline code of the front end, emitted in this file
  endif()
  if(name MATCHES "^_ZN4Zarn11SignalExec_C")
    set(seen_guard TRUE)
  endif()
  list(FIND allowed ${name} position)
  if(position EQUAL -1)
    list(APPEND unexpected ${name})
  endif()
endforeach()
if(NOT seen_guard)
  message(FATAL_ERROR "the emissions place no guard, or the check cannot see it")
endif()
if(unexpected)
  list(JOIN unexpected "\n  " listed)
  message(FATAL_ERROR "emissions call into the library beyond the guard:\n  ${listed}")
endif()
list(LENGTH emissions emission_count)
message(STATUS "${emission_count} emission functions and proxies call into the library for the guard only")
