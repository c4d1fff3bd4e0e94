# Build-time settings: the program reads no options, registry keys or
# environment variables, so everything configurable is fixed here.

set(AUTOUPDATE_SERVICE_URL "https://localhost:18443" CACHE STRING
    "Origin of the update service (https://host[:port], no path)")
set(AUTOUPDATE_PORTAL_URL "https://portal.localhost" CACHE STRING
    "Origin of the portal named in the launch ticket")
set(AUTOUPDATE_TICKET_KEY "5a3f0c9e1b7d42e8a6c4f2b0d8e6a4c2" CACHE STRING
    "16-byte launch-ticket key shared with the client, as 32 hexadecimal digits")
set(AUTOUPDATE_SKIN_PASSWORD "7h5k9m2p" CACHE STRING
    "Password of the skin archive resource")
set(AUTOUPDATE_PACKAGE_KEYS "" CACHE STRING
    "Ed25519 public keys (64 hexadecimal digits each, separated by ;) one of which must have signed every package; empty: packages are not checked for a signature")
set(AUTOUPDATE_CA_FILE "autoupdate-ca.pem" CACHE STRING
    "Empty: verify TLS peers against the Windows certificate store. Otherwise the name of a PEM bundle beside autoupdate.exe used as the only trust store")
set(AUTOUPDATE_CONNECT_TIMEOUT 10 CACHE STRING "Seconds to establish a connection (every request)")
set(AUTOUPDATE_REQUEST_TIMEOUT 10 CACHE STRING "Seconds for a whole server-time or update request")
set(AUTOUPDATE_LOW_SPEED_LIMIT 1024 CACHE STRING "Bytes per second below which a package download counts as stalled")
set(AUTOUPDATE_LOW_SPEED_TIME 30 CACHE STRING "Seconds a package download may stay below the low-speed limit")
set(AUTOUPDATE_MAX_PACKAGE_BYTES 4294967296 CACHE STRING
    "Largest package (bytes after content decoding) a download may bring; a larger one is a failed transfer")
set(AUTOUPDATE_MAX_PACKAGE_ENTRIES 10000 CACHE STRING
    "Most entries one package may hold, the entries of its nested archives counted; a package with more is refused")
set(AUTOUPDATE_MAX_ENTRY_NAME_BYTES 2097152 CACHE STRING
    "Most bytes all entry names of one package may take together, nested archives counted; a package with more is refused")
set(AUTOUPDATE_MAX_PACKAGES_PER_RUN 256 CACHE STRING
    "Most packages one run fetches; the rest wait for the next run, in the answer's order")
set(AUTOUPDATE_DOWNLOAD_BUDGET_SECONDS 1800 CACHE STRING
    "Seconds the download stage of one run may take; when they run out the transfer under way stops and keeps its partial file")
set(AUTOUPDATE_PARTIAL_MAX_AGE_DAYS 14 CACHE STRING
    "Days a partly downloaded package is kept for resuming; an older one is removed")
set(AUTOUPDATE_PARALLEL_RANGES 4 CACHE STRING
    "Most ranges of one package fetched at once, each on a connection of its own; 1: every package over one stream")
set(AUTOUPDATE_PARALLEL_MIN_BYTES 8388608 CACHE STRING
    "A package is fetched over parallel ranges only when it is longer than this many bytes")
set(AUTOUPDATE_PARALLEL_AT_ONCE_ROUND_TRIP_MS 30 CACHE STRING
    "A package worth parallel ranges whose first request saw a round trip of this many milliseconds or more goes over ranges at once, without a first stream")
set(AUTOUPDATE_PARALLEL_PROBE_MS 1000 CACHE STRING
    "Milliseconds a package worth parallel ranges comes over one stream before that stream is judged")
set(AUTOUPDATE_PARALLEL_ENOUGH_BYTES_PER_SECOND 4194304 CACHE STRING
    "A package's first stream that brings at least this many bytes a second keeps the download; a slower one hands the rest over to parallel ranges")

# Authenticode signing of autoupdate.exe by the target `sign` (scripts/sign.sh,
# osslsigncode). The certificate's password is deliberately not a setting: the
# cache is a plain file that build folders get copied and archived with, so the
# signing step reads the environment variable AUTOUPDATE_SIGN_PASSWORD when it
# runs, and nothing at configure time ever sees it.
set(AUTOUPDATE_SIGN_CERT "" CACHE FILEPATH
    "PKCS#12 file (certificate chain and private key) the target 'sign' signs autoupdate.exe with; empty: no signing")
set(AUTOUPDATE_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 timestamp service asked when signing (http:// or https://); empty: signatures carry no timestamp")

foreach(_var AUTOUPDATE_SERVICE_URL AUTOUPDATE_PORTAL_URL)
  set(_v "${${_var}}")
  if(_v MATCHES "^https://(.+)$" OR _v MATCHES "^http://(.+)$")
  else()
    message(FATAL_ERROR "${_var} must begin with \"https://\" or \"http://\" and name a host after it (got \"${_v}\")")
  endif()
endforeach()

if(NOT AUTOUPDATE_TICKET_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "AUTOUPDATE_TICKET_KEY must be 32 hexadecimal digits (got \"${AUTOUPDATE_TICKET_KEY}\")")
endif()
string(LENGTH "${AUTOUPDATE_TICKET_KEY}" _len)
if(NOT _len EQUAL 32)
  message(FATAL_ERROR "AUTOUPDATE_TICKET_KEY must be exactly 32 hexadecimal digits (got ${_len})")
endif()

foreach(_var AUTOUPDATE_CONNECT_TIMEOUT AUTOUPDATE_REQUEST_TIMEOUT AUTOUPDATE_LOW_SPEED_LIMIT AUTOUPDATE_LOW_SPEED_TIME
        AUTOUPDATE_MAX_PACKAGE_BYTES AUTOUPDATE_MAX_PACKAGE_ENTRIES AUTOUPDATE_MAX_ENTRY_NAME_BYTES
        AUTOUPDATE_MAX_PACKAGES_PER_RUN AUTOUPDATE_DOWNLOAD_BUDGET_SECONDS AUTOUPDATE_PARTIAL_MAX_AGE_DAYS
        AUTOUPDATE_PARALLEL_RANGES AUTOUPDATE_PARALLEL_MIN_BYTES AUTOUPDATE_PARALLEL_PROBE_MS
        AUTOUPDATE_PARALLEL_ENOUGH_BYTES_PER_SECOND AUTOUPDATE_PARALLEL_AT_ONCE_ROUND_TRIP_MS)
  if(NOT "${${_var}}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${_var} must be a whole number (got \"${${_var}}\")")
  endif()
endforeach()

# Compiled as a 64-bit unsigned constant: at most 20 digits below 2^64.
string(LENGTH "${AUTOUPDATE_MAX_PACKAGE_BYTES}" _len)
if(_len GREATER 19 AND NOT (_len EQUAL 20 AND AUTOUPDATE_MAX_PACKAGE_BYTES STRLESS "18446744073709551616"))
  message(FATAL_ERROR "AUTOUPDATE_MAX_PACKAGE_BYTES must be below 2^64 (got \"${AUTOUPDATE_MAX_PACKAGE_BYTES}\")")
endif()

foreach(_var AUTOUPDATE_MAX_PACKAGE_ENTRIES AUTOUPDATE_MAX_ENTRY_NAME_BYTES AUTOUPDATE_MAX_PACKAGES_PER_RUN
        AUTOUPDATE_DOWNLOAD_BUDGET_SECONDS)
  string(LENGTH "${${_var}}" _len)
  if(_len GREATER 9 OR "${${_var}}" EQUAL 0)
    message(FATAL_ERROR "${_var} must be between 1 and 999999999 (got \"${${_var}}\")")
  endif()
endforeach()

if(AUTOUPDATE_PARALLEL_RANGES LESS 1 OR AUTOUPDATE_PARALLEL_RANGES GREATER 16)
  message(FATAL_ERROR "AUTOUPDATE_PARALLEL_RANGES must be between 1 and 16 (got \"${AUTOUPDATE_PARALLEL_RANGES}\")")
endif()
foreach(_var AUTOUPDATE_PARALLEL_MIN_BYTES AUTOUPDATE_PARALLEL_PROBE_MS AUTOUPDATE_PARALLEL_ENOUGH_BYTES_PER_SECOND
        AUTOUPDATE_PARALLEL_AT_ONCE_ROUND_TRIP_MS)
  string(LENGTH "${${_var}}" _len)
  if(_len GREATER 18)
    message(FATAL_ERROR "${_var} must have at most 18 digits (got \"${${_var}}\")")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/PackageKeys.cmake)
autoupdate_check_package_keys(AUTOUPDATE_PACKAGE_KEYS ${AUTOUPDATE_PACKAGE_KEYS})

if(AUTOUPDATE_CA_FILE MATCHES "[\\\\/:]")
  message(FATAL_ERROR "AUTOUPDATE_CA_FILE is a file name beside autoupdate.exe, not a path")
endif()

if(DEFINED CACHE{AUTOUPDATE_SIGN_PASSWORD})
  # Dropped before failing, so the cache written on the way out does not keep it.
  unset(AUTOUPDATE_SIGN_PASSWORD CACHE)
  message(FATAL_ERROR "AUTOUPDATE_SIGN_PASSWORD is not a build setting and was removed from the cache: "
                      "set it as an environment variable when building the target 'sign'")
endif()
if(AUTOUPDATE_SIGN_CERT AND NOT EXISTS "${AUTOUPDATE_SIGN_CERT}")
  message(FATAL_ERROR "AUTOUPDATE_SIGN_CERT names no file (got \"${AUTOUPDATE_SIGN_CERT}\")")
endif()
if(AUTOUPDATE_SIGN_TIMESTAMP_URL AND NOT AUTOUPDATE_SIGN_TIMESTAMP_URL MATCHES "^https?://.+$")
  message(FATAL_ERROR "AUTOUPDATE_SIGN_TIMESTAMP_URL must begin with \"https://\" or \"http://\" "
                      "(got \"${AUTOUPDATE_SIGN_TIMESTAMP_URL}\")")
endif()

# The key as a C initialiser: 0x5a, 0x3f, ...
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," _key_bytes "${AUTOUPDATE_TICKET_KEY}")
set(AUTOUPDATE_TICKET_KEY_BYTES "${_key_bytes}")

set(AUTOUPDATE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${AUTOUPDATE_GENERATED_DIR}/BuildConfig.h @ONLY)
