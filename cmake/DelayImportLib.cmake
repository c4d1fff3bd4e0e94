# Script mode: makes a delay-import library for one DLL from the toolchain's
# ordinary import library. It defines the same symbols (__imp_Name and the
# call thunk Name for every exported function), so the linker takes it in
# place of the ordinary one; a call then loads the DLL on first use, through
# LoadLibrary by name, instead of the loader resolving it before the
# program's first instruction.
#   IMPORT_LIB  the toolchain's import library (lib<name>.a)
#   DLL         the DLL's file name (<name>.dll)
#   OUTPUT      the delay-import library to write
#   NM, DLLTOOL, AR  the toolchain's tools
#
# Exported data cannot be delay-loaded (a thunk is code, not the variable):
# data exports are left out, so a use of one fails to link instead of
# reading the thunk. Some import libraries also carry ordinary code (the
# in6addr helpers of ws2_32): those members are copied over unchanged.
execute_process(COMMAND ${NM} -A ${IMPORT_LIB} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${IMPORT_LIB}")
endif()
string(REPLACE "\n" ";" _lines "${_symbols}")
set(_imports)
set(_code)
set(_import_members)
set(_members)
foreach(_line ${_lines})
  # "lib.a:member.o:0000000000000000 T Name" (undefined symbols have no address)
  if(NOT _line MATCHES "^[^:]+:([^:]+):[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    continue()
  endif()
  set(_member ${CMAKE_MATCH_1})
  set(_type ${CMAKE_MATCH_2})
  set(_name ${CMAKE_MATCH_3})
  list(APPEND _members ${_member})
  if(_type STREQUAL "I" OR _type STREQUAL "i")
    list(APPEND _import_members ${_member})
    if(_name MATCHES "^__imp_(.+)$")
      list(APPEND _imports ${CMAKE_MATCH_1})
    endif()
  elseif(_type STREQUAL "T")
    list(APPEND _code ${_name})
  endif()
endforeach()
list(REMOVE_DUPLICATES _members)
set(_static_members ${_members})
if(_import_members)
  list(REMOVE_DUPLICATES _import_members)
  list(REMOVE_ITEM _static_members ${_import_members})
endif()

set(_def "LIBRARY ${DLL}\nEXPORTS\n")
set(_count 0)
foreach(_name ${_imports})
  # A function has its call thunk beside the import; data has none.
  list(FIND _code ${_name} _at)
  if(_at GREATER -1)
    string(APPEND _def "${_name}\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${IMPORT_LIB} names no functions of ${DLL}")
endif()

get_filename_component(_dir ${OUTPUT} DIRECTORY)
get_filename_component(_lib ${OUTPUT} NAME)
get_filename_component(_stem ${DLL} NAME_WE)
file(WRITE ${OUTPUT}.def "${_def}")
file(REMOVE ${OUTPUT})
# dlltool makes symbol names of the library's path and member names of its
# temporary files: run in the output folder, with relative names and a fixed
# prefix, so the library, and the executable linked with it, are the same
# wherever the build folder is.
execute_process(COMMAND ${DLLTOOL} --input-def ${_lib}.def --dllname ${DLL} --output-delaylib ${_lib}
                        --temp-prefix ${_stem}-delay
                WORKING_DIRECTORY ${_dir} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "dlltool could not make the delay-import library of ${DLL}")
endif()

if(_static_members)
  set(_extract ${_dir}/${_stem}-static)
  file(REMOVE_RECURSE ${_extract})
  file(MAKE_DIRECTORY ${_extract})
  execute_process(COMMAND ${AR} x ${IMPORT_LIB} ${_static_members}
                  WORKING_DIRECTORY ${_extract} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot take the code members out of ${IMPORT_LIB}")
  endif()
  # D: no dates, owners or modes in the members' headers.
  execute_process(COMMAND ${AR} qD ${OUTPUT} ${_static_members}
                  WORKING_DIRECTORY ${_extract} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot add the code members of ${IMPORT_LIB} to ${OUTPUT}")
  endif()
  execute_process(COMMAND ${AR} sD ${OUTPUT} RESULT_VARIABLE _rc)
  file(REMOVE_RECURSE ${_extract})
endif()
