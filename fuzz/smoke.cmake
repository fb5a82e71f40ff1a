# Runs the fuzz target for a fixed number of executions from the committed
# corpus, with new inputs kept in a scratch directory emptied first.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=512 -len_control=0 -print_final_stats=1
          -artifact_prefix=${SCRATCH}/ ${SCRATCH} ${CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzz smoke run failed (${result}); the failing input is in ${SCRATCH}")
endif()
