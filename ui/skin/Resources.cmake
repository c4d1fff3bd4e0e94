# Packs the skin archive and links the resources into a target.
#
# The archive is packed at build time from the files of this folder and is
# rebuilt when any of them changes. Its path is published as the cache variable
# and global property AUTOUPDATE_SKIN_ZIP, and the target autoupdate_skin builds
# it, for test programs that load the archive themselves.

set(_autoupdate_skin_dir ${CMAKE_CURRENT_LIST_DIR})

# The archive's entries, in the order they are packed.
set(AUTOUPDATE_SKIN_FILES
  ShowStart.xml
  DownLoad.xml
  SplashScreen.png SplashScreen@125.png SplashScreen@150.png SplashScreen@175.png SplashScreen@200.png
  bg.png bg@125.png bg@150.png bg@175.png bg@200.png
  progress.png progress@125.png progress@150.png progress@175.png progress@200.png
  autoupdate.ico)

function(autoupdate_add_resources target)
  find_program(AUTOUPDATE_PACK_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

  set(_zip_dir ${CMAKE_BINARY_DIR}/skin)
  set(_zip ${_zip_dir}/autoupdate-skin.zip)
  set(_pack ${PROJECT_SOURCE_DIR}/scripts/pack-skin.py)
  list(TRANSFORM AUTOUPDATE_SKIN_FILES PREPEND ${_autoupdate_skin_dir}/ OUTPUT_VARIABLE _inputs)

  add_custom_command(
    OUTPUT ${_zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_zip_dir}
    COMMAND ${AUTOUPDATE_PACK_PYTHON3} ${_pack} ${_zip} ${_inputs}
    DEPENDS ${_pack} ${_inputs}
    COMMENT "Packing the skin archive"
    VERBATIM)
  add_custom_target(autoupdate_skin DEPENDS ${_zip})

  set(AUTOUPDATE_SKIN_ZIP ${_zip} CACHE INTERNAL "The packed skin archive (built by the target autoupdate_skin)")
  set_property(GLOBAL PROPERTY AUTOUPDATE_SKIN_ZIP ${_zip})

  # windres finds the files that the script names in its include directories;
  # it writes no dependency file, so they are listed as the object's inputs.
  # The version resource is configured into the generated folder (app/CMakeLists.txt).
  set(_rc ${PROJECT_SOURCE_DIR}/app/autoupdate.rc)
  set_source_files_properties(${_rc} PROPERTIES
    INCLUDE_DIRECTORIES "${_zip_dir};${_autoupdate_skin_dir};${PROJECT_SOURCE_DIR}/app;${AUTOUPDATE_GENERATED_DIR}"
    OBJECT_DEPENDS "${_zip};${_autoupdate_skin_dir}/autoupdate.ico;${PROJECT_SOURCE_DIR}/app/autoupdate.manifest;${AUTOUPDATE_GENERATED_DIR}/version.rc")
  target_sources(${target} PRIVATE ${_rc})
  add_dependencies(${target} autoupdate_skin)
endfunction()
