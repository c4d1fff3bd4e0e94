# One product folder is one static library of its .cpp files. Each folder's
# CMakeLists.txt names what it uses (the folders below it and the libraries it
# calls), so its link line shows its dependencies.
function(autoupdate_folder_library folder)
  cmake_parse_arguments(A "" "" "USES;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_skip ${A_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_skip})
  endforeach()
  add_library(autoupdate_${folder} STATIC ${_sources})
  target_compile_options(autoupdate_${folder} PRIVATE -Wall -Wextra ${AUTOUPDATE_IMAGE_COMPILE_OPTIONS})
  target_link_libraries(autoupdate_${folder} PUBLIC ${A_USES})
  # Our own code, for the tests that read what it calls.
  set_property(GLOBAL APPEND PROPERTY AUTOUPDATE_FOLDER_LIBRARIES autoupdate_${folder})
endfunction()
