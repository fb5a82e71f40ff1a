# Read by CTest after the discovered tests: the suites that start threads
# get the `threads` label as well as `typed`, and a time limit that a lost
# wake-up would hit.
foreach(test IN LISTS typed_queue_tests typed_queue_threads_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "typed;threads" TIMEOUT 300)
endforeach()
