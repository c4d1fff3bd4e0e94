# Imported targets for the static third-party libraries that
# scripts/build-deps.sh cross-builds into .deps.
set(AUTOUPDATE_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Cross-built dependencies (scripts/build-deps.sh)")
if(NOT EXISTS "${AUTOUPDATE_DEPS_DIR}/lib/libcurl.a")
  message(FATAL_ERROR "Dependencies missing in ${AUTOUPDATE_DEPS_DIR}: run scripts/setup.sh first")
endif()

set(_deps_inc "${AUTOUPDATE_DEPS_DIR}/include")
set(_deps_lib "${AUTOUPDATE_DEPS_DIR}/lib")

function(_dep_target name lib)
  add_library(dep::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(dep::${name} PROPERTIES
    IMPORTED_LOCATION "${_deps_lib}/${lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps_inc}")
endfunction()

_dep_target(crypto libcrypto.a)
set_property(TARGET dep::crypto PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt user32 advapi32)
_dep_target(ssl libssl.a)
set_property(TARGET dep::ssl PROPERTY INTERFACE_LINK_LIBRARIES dep::crypto)
_dep_target(curl libcurl.a)
set_property(TARGET dep::curl PROPERTY INTERFACE_LINK_LIBRARIES dep::ssl z ws2_32 crypt32 bcrypt wldap32 advapi32)
set_property(TARGET dep::curl PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
_dep_target(jsoncpp libjsoncpp.a)
_dep_target(cryptopp libcryptopp.a)
_dep_target(zip libzip.a)
set_property(TARGET dep::zip PROPERTY INTERFACE_LINK_LIBRARIES z advapi32 bcrypt)
set_property(TARGET dep::zip PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
_dep_target(expat libexpat.a)
set_property(TARGET dep::expat PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
_dep_target(gtest libgtest.a)
_dep_target(gtest_main libgtest_main.a)
set_property(TARGET dep::gtest_main PROPERTY INTERFACE_LINK_LIBRARIES dep::gtest)
_dep_target(gmock libgmock.a)
set_property(TARGET dep::gmock PROPERTY INTERFACE_LINK_LIBRARIES dep::gtest)

# One self-contained file: the C++ runtime, libgcc and winpthread are linked in.
set(AUTOUPDATE_STATIC_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
