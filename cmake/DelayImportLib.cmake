# Script mode: makes a delay-import library for one DLL from the toolchain's
# ordinary import library. Its symbols are the same (__imp_Name for every
# export), so the linker takes it in place of the ordinary one; a call loads
# the DLL on first use, through LoadLibrary by name, instead of the loader
# resolving it before the program's first instruction.
#   IMPORT_LIB  the toolchain's import library (lib<name>.a)
#   DLL         the DLL's file name (<name>.dll)
#   OUTPUT      the delay-import library to write
#   NM, DLLTOOL the toolchain's tools
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${IMPORT_LIB}")
endif()
# Lines "0000000000000000 I __imp_Name": one per export.
string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@?$]+" _imports "${_symbols}")
set(_def "LIBRARY ${DLL}\nEXPORTS\n")
set(_count 0)
foreach(_line ${_imports})
  string(REGEX REPLACE "^[ \t]I __imp_" "" _name "${_line}")
  string(APPEND _def "${_name}\n")
  math(EXPR _count "${_count} + 1")
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${IMPORT_LIB} names no exports of ${DLL}")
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
