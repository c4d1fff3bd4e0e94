# The released executable: stripped, its symbols kept aside, and the same
# bytes from every build of one commit, wherever the tree and the build
# folder are (before signing).
#
# - Product code is compiled with line tables (-g1: functions and lines, no
#   variables), so the symbols file turns a crash address into a function
#   and a line; and with the source, dependency and build folders mapped to
#   fixed names, so no path of the build machine reaches any output.
# - The PE time stamp is the commit's (cmake/CommitTime.cmake), written by
#   the linker and by objcopy through SOURCE_DATE_EPOCH
#   (scripts/at-commit-time.sh), not the time of the build.
# - After the link, the symbols and line tables go to DIR/autoupdate.debug
#   and the executable keeps only the file's name and checksum
#   (.gnu_debuglink), which gdb and addr2line follow. A Debug build keeps
#   everything in the executable.

find_program(AUTOUPDATE_IMAGE_BASH NAMES bash PATHS /bin /usr/bin NO_DEFAULT_PATH REQUIRED)

if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(AUTOUPDATE_IMAGE_COMPILE_OPTIONS)
else()
  # Sources become names relative to the tree (net/HttpClient.cpp), the
  # compiler's working folder (the build folder) ".". GCC tries the maps
  # last given first: the build folder may lie inside the source tree.
  # GCC also swaps a system header's path for its symlink-free form
  # whenever that is shorter: .deps is a link into the dependency cache, so
  # a tree in a deep enough folder would name the cache's real folder,
  # which no map covers. -fno-canonical-system-headers keeps the path as
  # the include option gave it.
  set(AUTOUPDATE_IMAGE_COMPILE_OPTIONS
    -g1
    -fno-canonical-system-headers
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${AUTOUPDATE_DEPS_DIR}/=.deps/
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()

function(autoupdate_release_image target)
  target_compile_options(${target} PRIVATE ${AUTOUPDATE_IMAGE_COMPILE_OPTIONS})

  # Run at every build; the file changes, and the executable is linked
  # again, only when the commit does.
  set(_time_file ${CMAKE_BINARY_DIR}/commit-time.txt)
  add_custom_target(${target}_commit_time
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${_time_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/CommitTime.cmake
    BYPRODUCTS ${_time_file}
    VERBATIM)
  add_dependencies(${target} ${target}_commit_time)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_time_file})
  set(_at_time ${AUTOUPDATE_IMAGE_BASH} ${PROJECT_SOURCE_DIR}/scripts/at-commit-time.sh ${_time_file})
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER ${_at_time})

  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(_exe $<TARGET_FILE:${target}>)
    get_target_property(_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT _dir)
      set(_dir ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set(_debug ${_dir}/${target}.debug)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${_at_time} ${CMAKE_OBJCOPY} --only-keep-debug ${_exe} ${_debug}
      COMMAND ${_at_time} ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_debug} ${_exe}
      COMMENT "Keeping the symbols of ${target} aside and stripping it"
      BYPRODUCTS ${_debug}
      VERBATIM)
  endif()
endfunction()
