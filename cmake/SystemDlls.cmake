# DLLs from Windows' system folder only.
#
# Windows looks for an imported DLL that is not one of its KnownDLLs in the
# executable's own folder first. The updater stands in the client's folder,
# where packages and the user write, so a DLL left there under the name of
# one it loads would run inside the next updater. Two parts close that:
# - every import but kernel32 and msvcrt is delay-loaded: before the
#   program's first instruction the loader maps only those two (KnownDLLs,
#   which Windows takes from its own copies) and what they import;
# - the entry point (app/StartupHardening.cpp) restricts the process's DLL
#   search to System32 before anything else runs, so the delay-loaded
#   imports, the DLLs they import in turn, and whatever is loaded by name
#   later, come from there.
# Delay-loading the KnownDLLs too is not for Windows' sake: Wine's user32
# imports version.dll, which the loader would otherwise look for beside the
# executable at start-up. The PE's DependentLoadFlags would cover static
# imports on Windows 10 1607 and later, but binutils 2.40's ld writes no load
# configuration directory, and Wine 8 ignores the field (a DLL planted
# beside a test program with the flags patched in was still loaded).

# The DLLs on the link line (ours and the compiler driver's defaults) that
# are delay-loaded; comctl32 comes from the side-by-side store through the
# manifest. tests/app/check_imports.py fails on any other static import.
set(AUTOUPDATE_DELAY_LOADED_DLLS
  advapi32 bcrypt comctl32 comdlg32 crypt32 gdi32 gdiplus msimg32 ole32 oleacc oleaut32 shcore shell32
  shlwapi user32 version winhttp winspool wldap32 ws2_32)

# The entry point, in app/StartupHardening.cpp.
set(_autoupdate_entry AutoupdateEntry)

# The delay-import libraries, made once for every program linked with them.
set(_autoupdate_delayload_dir ${CMAKE_BINARY_DIR}/delayload)
set(_autoupdate_delayload_libs)
foreach(_name ${AUTOUPDATE_DELAY_LOADED_DLLS})
  find_library(_implib NAMES ${_name} NO_CACHE REQUIRED)
  set(_out ${_autoupdate_delayload_dir}/lib${_name}.a)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_autoupdate_delayload_dir}
    COMMAND ${CMAKE_COMMAND} -DIMPORT_LIB=${_implib} -DDLL=${_name}.dll -DOUTPUT=${_out}
            -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DAR=${CMAKE_AR} -P ${PROJECT_SOURCE_DIR}/cmake/DelayImportLib.cmake
    DEPENDS ${_implib} ${PROJECT_SOURCE_DIR}/cmake/DelayImportLib.cmake
    COMMENT "Delay-import library of ${_name}.dll"
    VERBATIM)
  list(APPEND _autoupdate_delayload_libs ${_out})
  unset(_implib)
endforeach()
add_custom_target(autoupdate_delayload DEPENDS ${_autoupdate_delayload_libs})

function(autoupdate_load_dlls_from_system32 target)
  add_dependencies(${target} autoupdate_delayload)
  # The linker looks in this folder before the toolchain's own, so every
  # -l<name> of these DLLs, whichever library asks for it, finds the
  # delay-import library. The folder is named relative to the build folder,
  # where the link runs: ld orders the import tables by the path of the
  # library each piece comes from, and an absolute path would sort
  # differently against the toolchain's libraries from one build folder to
  # the next.
  file(RELATIVE_PATH _rel ${CMAKE_BINARY_DIR} ${_autoupdate_delayload_dir})
  target_link_options(${target} BEFORE PRIVATE -L${_rel})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_autoupdate_delayload_libs})
  # The entry point is named as an undefined symbol, so the linker takes it
  # from the app library.
  target_link_options(${target} PRIVATE -Wl,--entry,${_autoupdate_entry})
  # The thunks' calls of the delay-load helper go through the wrapper that
  # keeps the floating-point argument registers (app/DelayLoadRegisters.cpp),
  # also taken from the app library.
  target_link_options(${target} PRIVATE -Wl,--wrap=__delayLoadHelper2 -Wl,--undefined=__wrap___delayLoadHelper2)
endfunction()
