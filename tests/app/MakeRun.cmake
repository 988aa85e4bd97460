# `make run` builds only what it runs: its build step names the program and its two media
# modules, and no command of it builds everything. Run with -DSOURCE=<the source folder>.
execute_process(COMMAND make -n -C ${SOURCE} run BUILD=build-check JOBS=1
                OUTPUT_VARIABLE plan RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make -n run failed: ${status}")
endif()
string(REGEX MATCHALL "[^\n]*cmake --build[^\n]*" builds "${plan}")
list(LENGTH builds count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "make run builds ${count} times:\n${plan}")
endif()
if(NOT builds MATCHES "--target quendra quendra_pages quendra_vision$")
  message(FATAL_ERROR "make run builds more than it runs: ${builds}")
endif()
if(NOT plan MATCHES "build-check/src/app/quendra")
  message(FATAL_ERROR "make run does not start the program:\n${plan}")
endif()
