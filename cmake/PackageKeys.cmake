# The package keys: a CMake list of Ed25519 public keys, each 64 hexadecimal
# digits. Every key is checked when the build is configured; the list becomes
# one generated translation unit that defines BuiltInPackageKeys().

# Fails configuring on a key that is not 64 hexadecimal digits.
function(autoupdate_check_package_keys setting)
  foreach(_key IN LISTS ARGN)
    string(LENGTH "${_key}" _len)
    if(NOT _key MATCHES "^[0-9A-Fa-f]+$" OR NOT _len EQUAL 64)
      message(FATAL_ERROR "${setting}: every key must be exactly 64 hexadecimal digits (an Ed25519 public key); "
                          "got \"${_key}\" (${_len} characters). Separate several keys with \";\".")
    endif()
  endforeach()
endfunction()

# Writes the translation unit for the keys to out_file.
function(autoupdate_package_keys_source out_file)
  set(AUTOUPDATE_PACKAGE_KEYS_INITIALISER "")
  foreach(_key IN LISTS ARGN)
    string(APPEND AUTOUPDATE_PACKAGE_KEYS_INITIALISER "\"${_key}\", ")
  endforeach()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PackageKeys.cpp.in ${out_file} @ONLY)
endfunction()
