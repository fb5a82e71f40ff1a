# Read by CTest after the discovered tests: the programs that start threads
# get the `threads` label as well as `async`, and a time limit that a lost
# wake-up would hit.
foreach(test IN LISTS async_coro_threads_tests async_fd_tests async_asio_tests async_glib_tests
    async_libuv_tests)
  set_tests_properties("${test}" PROPERTIES LABELS "async;threads" TIMEOUT 300)
endforeach()
