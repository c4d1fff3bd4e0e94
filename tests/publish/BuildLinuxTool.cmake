# Configures and builds the Linux publisher's tool (publish/ by itself) into
# OUT: cmake -DSOURCE=<publish folder> -DOUT=<build folder> -P BuildLinuxTool.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${OUT} -G Ninja OUTPUT_QUIET RESULT_VARIABLE _configured)
if(NOT _configured EQUAL 0)
  message(FATAL_ERROR "configuring the Linux publisher's tool failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT} RESULT_VARIABLE _built)
if(NOT _built EQUAL 0)
  message(FATAL_ERROR "building the Linux publisher's tool failed")
endif()
