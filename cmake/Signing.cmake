# The target `sign`: Authenticode-signs an executable in place with
# scripts/sign.sh, using the settings AUTOUPDATE_SIGN_CERT and
# AUTOUPDATE_SIGN_TIMESTAMP_URL (cmake/Settings.cmake).
#
# Signing is a step of its own, not part of every build: only it needs the
# certificate's password (the environment variable AUTOUPDATE_SIGN_PASSWORD),
# so everyday builds and test runs of a release configuration work without it.
# `sign` builds the executable first and signs it each time it is built;
# signing again replaces the signature. Relinking drops the signature, so sign
# last.

function(autoupdate_add_signing target)
  cmake_parse_arguments(A "" "DESCRIPTION" "" ${ARGN})
  set(_file $<TARGET_FILE:${target}>)

  if(NOT AUTOUPDATE_SIGN_CERT)
    add_custom_target(sign
      COMMAND ${CMAKE_COMMAND} -E echo "Nothing to sign with: configure with -DAUTOUPDATE_SIGN_CERT=<PKCS#12 file>"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
    return()
  endif()

  find_program(AUTOUPDATE_OSSLSIGNCODE NAMES osslsigncode)
  if(NOT AUTOUPDATE_OSSLSIGNCODE)
    message(FATAL_ERROR "AUTOUPDATE_SIGN_CERT is set but osslsigncode is missing: run scripts/install-packages.sh")
  endif()
  find_program(AUTOUPDATE_SIGN_BASH NAMES bash PATHS /bin /usr/bin NO_DEFAULT_PATH REQUIRED)

  set(_options)
  if(A_DESCRIPTION)
    list(APPEND _options --description ${A_DESCRIPTION})
  endif()
  if(AUTOUPDATE_SIGN_TIMESTAMP_URL)
    list(APPEND _options --timestamp ${AUTOUPDATE_SIGN_TIMESTAMP_URL})
  endif()

  # A custom target is always out of date: every `cmake --build DIR --target
  # sign` signs the file as it is now.
  add_custom_target(sign
    COMMAND ${AUTOUPDATE_SIGN_BASH} ${PROJECT_SOURCE_DIR}/scripts/sign.sh ${_options} ${AUTOUPDATE_SIGN_CERT} ${_file}
    COMMENT "Signing ${target}"
    VERBATIM)
  add_dependencies(sign ${target})
endfunction()
