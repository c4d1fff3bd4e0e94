# DLLs from Windows' system folder only.
#
# Windows looks for an imported DLL that is not one of its KnownDLLs in the
# executable's own folder first. The updater stands in the client's folder,
# where packages and the user write, so a DLL left there under the name of
# one it imports would run inside the next updater. Two parts close that:
# - the imports that are not KnownDLLs are delay-loaded: before the
#   program's first instruction the loader maps only KnownDLLs, which
#   Windows takes from its own copies;
# - the entry point (app/StartupHardening.cpp) restricts the process's DLL
#   search to System32 before anything else runs, so the delay-loaded
#   imports, and whatever is loaded by name later, come from there.
# The PE's DependentLoadFlags would cover the static imports on Windows 10
# 1607 and later, but binutils 2.40's ld writes no load configuration
# directory, and Wine 8 ignores the field: a DLL planted beside a test
# program with the flags patched in was still loaded.

# The imported DLLs that are not KnownDLLs (comctl32 comes from the
# side-by-side store through the manifest). tests/app/check_imports.py fails
# on any other static import that is not a KnownDLL.
set(AUTOUPDATE_DELAY_LOADED_DLLS bcrypt crypt32 version winhttp)

# The function that the entry point calls last (mingw-w64's start-up code).
set(_autoupdate_entry AutoupdateEntry)

function(autoupdate_load_dlls_from_system32 target)
  set(_dir ${CMAKE_BINARY_DIR}/delayload)
  set(_libs)
  foreach(_name ${AUTOUPDATE_DELAY_LOADED_DLLS})
    find_library(_implib NAMES ${_name} NO_CACHE REQUIRED)
    set(_out ${_dir}/lib${_name}.a)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${CMAKE_COMMAND} -DIMPORT_LIB=${_implib} -DDLL=${_name}.dll -DOUTPUT=${_out}
              -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -P ${PROJECT_SOURCE_DIR}/cmake/DelayImportLib.cmake
      DEPENDS ${_implib} ${PROJECT_SOURCE_DIR}/cmake/DelayImportLib.cmake
      COMMENT "Delay-import library of ${_name}.dll"
      VERBATIM)
    list(APPEND _libs ${_out})
    unset(_implib)
  endforeach()
  add_custom_target(${target}_delayload DEPENDS ${_libs})
  add_dependencies(${target} ${target}_delayload)
  # The linker looks in this folder before the toolchain's own, so every
  # -l<name> of these DLLs, whichever library asks for it, finds the
  # delay-import library. The folder is named relative to the build folder,
  # where the link runs: ld orders the import tables by the path of the
  # library each piece comes from, and an absolute path would sort
  # differently against the toolchain's libraries from one build folder to
  # the next.
  file(RELATIVE_PATH _rel ${CMAKE_BINARY_DIR} ${_dir})
  target_link_options(${target} BEFORE PRIVATE -L${_rel})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_libs})
  # The entry point is named as an undefined symbol, so the linker takes it
  # from the app library.
  target_link_options(${target} PRIVATE -Wl,--entry,${_autoupdate_entry})
endfunction()
