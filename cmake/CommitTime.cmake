# Script mode: writes the time the executable carries as its PE time stamp
# to OUTPUT, rewriting the file only when the time changes (so the link
# runs again only then).
#   SOURCE_DIR  the source tree
#   OUTPUT      the file to write
# The time is the variable SOURCE_DATE_EPOCH's when the build's environment
# sets it (the usual way to ask for a reproducible build), otherwise the
# committer's time of the checked-out commit, otherwise 0 (a tree that is
# not a git checkout).
set(_time "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_time "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_program(_git NAMES git)
  if(_git)
    # Only when the tree is the top of a checkout itself: git would answer
    # for any repository the tree happens to lie in (an unpacked source
    # archive inside another checkout), with that repository's time.
    execute_process(COMMAND ${_git} -C ${SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE _top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _rc ERROR_QUIET)
    file(REAL_PATH "${SOURCE_DIR}" _source)
    if(_rc EQUAL 0 AND NOT _top STREQUAL "")
      file(REAL_PATH "${_top}" _top)
    endif()
    if(_rc EQUAL 0 AND _top STREQUAL _source)
      execute_process(COMMAND ${_git} -C ${SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE _time OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE _rc ERROR_QUIET)
      if(NOT _rc EQUAL 0)
        set(_time "")
      endif()
    endif()
  endif()
endif()
if(NOT _time MATCHES "^[0-9]+$")
  set(_time 0)
endif()
set(_old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
endif()
if(NOT _old STREQUAL "${_time}")
  file(WRITE ${OUTPUT} "${_time}")
endif()
