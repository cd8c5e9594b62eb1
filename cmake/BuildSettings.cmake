# Build settings: fixed per build and the same for every user. Each one is
# checked here so that a wrong value stops the configuration, not a user.

set(TARN_DEV_EXTENSION_KEY "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA2+/Xmplh0okyujS6pnDVgO8wG+1VHD0YTio+sREMRpe1M2vtz9F69CRcjWXTDLnQJidGgVqA1WDkblhl8fr13Dqwl+etDFx1zGYITV6lja7kBa6knDvjwjalC3FtNXt1L/Sb4ixH4+VR9z/OrU3rBiMPfvfJqY9dgkvN5pbTEKdQj/EkFL+ytPWxhqoJb8Iq3aS/9ImvcxTO4LfzgR2ByasU2iWPRehfagxDi3pdNdFGrw1cYS44fNDVFblc839dAaM+1BhUjEMTq/k9T0LIUxtctollfKi88Yu6mYWFdictQ81apv+OmIjA632r1XgQzudJJwfEsnvXImLgns5M7wIDAQAB")

set(TARN_UPDATE_HOST "beta.tarnworks.com" CACHE STRING "Update server host, optionally with :port")
set(TARN_EXTENSION_KEY "${TARN_DEV_EXTENSION_KEY}" CACHE STRING "Extension RSA public key: base64 of its DER SubjectPublicKeyInfo")
set(TARN_BUILTIN_RELEASE "" CACHE PATH "Folder with a published release (beta-update.json and tarn-beta-update.zip as tarn-release pack writes them) to build in, verified against TARN_RELEASE_KEY; empty: the build packs TARN_EXTENSION_DIR and signs it with TARN_SIGNING_KEY")
set(TARN_SIGNING_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs the built-in release; empty: a development key in the build tree")
set(TARN_RELEASE_KEY "" CACHE STRING "Ed25519 release verification key, base64 of 32 bytes; empty: the public half of TARN_SIGNING_KEY")
set(TARN_EXTENSION_DIR "${PROJECT_SOURCE_DIR}/extension" CACHE PATH "Extension folder packaged as the built-in release")
set(TARN_TEST_CA_FILE "" CACHE FILEPATH "Extra trust anchor (PEM) for test builds only: a development value")
set(TARN_EXTENSIONS_PAGE "chrome://extensions/" CACHE STRING "Address of the browser's extension page that the setup app copies")

function(tarn_settings_error message)
  message(FATAL_ERROR "Build setting: ${message}")
endfunction()

# --- update host -----------------------------------------------------------
if(NOT TARN_UPDATE_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
  tarn_settings_error("TARN_UPDATE_HOST must be a host name with an optional :port, got '${TARN_UPDATE_HOST}'")
endif()
if(TARN_UPDATE_HOST MATCHES ":([0-9]+)$" AND (CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535))
  tarn_settings_error("TARN_UPDATE_HOST has a port outside 1..65535: '${TARN_UPDATE_HOST}'")
endif()
string(REGEX REPLACE ":[0-9]+$" "" _host_name "${TARN_UPDATE_HOST}")
string(TOLOWER "${_host_name}" _host_name)
# No top-level domain begins with a digit, so such a host is an address. The
# resolver also takes 127.1, 0x7f.0.0.1 or 2130706433 for one; only the form
# whose machine can be told is accepted.
set(_octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
if(_host_name MATCHES "(^|\\.)[0-9][^.]*$" AND NOT _host_name MATCHES "^${_octet}\\.${_octet}\\.${_octet}\\.${_octet}$")
  tarn_settings_error("TARN_UPDATE_HOST must write an address as four numbers 0..255, got '${TARN_UPDATE_HOST}'")
endif()

# tarn_private_host(<name> <out>): whether the host <name> (lower case, no
# port) is this machine or one of a private network, never a server of the
# internet: localhost and the names that resolve only nearby (RFC 6761, 6762
# and 8375, ICANN's .internal); loopback, private, shared (RFC 6598),
# link-local and "this network" addresses.
function(tarn_private_host name out)
  set(private FALSE)
  if(name MATCHES "(^|\\.)(localhost|local|internal|home\\.arpa)$")
    set(private TRUE)
  elseif(name MATCHES "^([0-9]+)\\.([0-9]+)\\.")
    set(a ${CMAKE_MATCH_1})
    set(b ${CMAKE_MATCH_2})
    if(a EQUAL 0 OR a EQUAL 10 OR a EQUAL 127 OR (a EQUAL 169 AND b EQUAL 254) OR (a EQUAL 172 AND b GREATER_EQUAL 16
       AND b LESS_EQUAL 31) OR (a EQUAL 192 AND b EQUAL 168) OR (a EQUAL 100 AND b GREATER_EQUAL 64 AND b LESS_EQUAL 127))
      set(private TRUE)
    endif()
  endif()
  set(${out} ${private} PARENT_SCOPE)
endfunction()

# --- extension key and identifier -------------------------------------------
string(LENGTH "${TARN_EXTENSION_KEY}" _len)
if(NOT _len EQUAL 392 OR NOT TARN_EXTENSION_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  tarn_settings_error("TARN_EXTENSION_KEY must be 392 characters of standard base64, got ${_len}")
endif()
# OpenSSL's base64, not the base64 program: its options differ between GNU
# coreutils and macOS. OpenSSL decodes what it can without complaint, so the
# key must also encode back to the same text.
find_program(TARN_OPENSSL openssl REQUIRED)
set(_der "${CMAKE_BINARY_DIR}/settings/extension-key.der")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/settings")
file(WRITE "${CMAKE_BINARY_DIR}/settings/extension-key.b64" "${TARN_EXTENSION_KEY}")
execute_process(COMMAND "${TARN_OPENSSL}" base64 -d -A -in "${CMAKE_BINARY_DIR}/settings/extension-key.b64" -out "${_der}"
  RESULT_VARIABLE _rc ERROR_QUIET)
execute_process(COMMAND "${TARN_OPENSSL}" base64 -A -in "${_der}"
  OUTPUT_VARIABLE _reencoded OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc2 ERROR_QUIET)
if(NOT _rc EQUAL 0 OR NOT _rc2 EQUAL 0 OR NOT _reencoded STREQUAL TARN_EXTENSION_KEY)
  tarn_settings_error("TARN_EXTENSION_KEY is not valid base64")
endif()
# Chromium's rule: SHA-256 of the DER key, first 32 hex digits, 0-f mapped to a-p.
file(SHA256 "${_der}" _digest)
string(SUBSTRING "${_digest}" 0 32 _digest)
set(TARN_EXTENSION_ID "")
foreach(_i RANGE 31)
  string(SUBSTRING "${_digest}" ${_i} 1 _c)
  string(FIND "0123456789abcdef" "${_c}" _v)
  string(SUBSTRING "abcdefghijklmnop" ${_v} 1 _l)
  string(APPEND TARN_EXTENSION_ID "${_l}")
endforeach()

# --- built-in release, signing key and release key ---------------------------
if(NOT TARN_BUILTIN_RELEASE STREQUAL "")
  # Signed elsewhere: the build holds only the public key that verifies it.
  if(NOT IS_ABSOLUTE "${TARN_BUILTIN_RELEASE}")
    tarn_settings_error("TARN_BUILTIN_RELEASE must be an absolute path, got '${TARN_BUILTIN_RELEASE}'")
  endif()
  if(TARN_RELEASE_KEY STREQUAL "")
    tarn_settings_error("TARN_BUILTIN_RELEASE needs TARN_RELEASE_KEY, the public key that verifies it")
  endif()
  foreach(_name beta-update.json tarn-beta-update.zip)
    if(NOT EXISTS "${TARN_BUILTIN_RELEASE}/${_name}")
      tarn_settings_error("TARN_BUILTIN_RELEASE holds no ${_name}: ${TARN_BUILTIN_RELEASE}")
    endif()
  endforeach()
  # The tests sign their releases with the build's signing key.
  if(BUILD_TESTING)
    tarn_settings_error("a build from TARN_BUILTIN_RELEASE has no signing key for the tests: set BUILD_TESTING=OFF, as the release preset does")
  endif()
  set(TARN_SIGNING_KEY_FILE "")
elseif(TARN_SIGNING_KEY STREQUAL "")
  set(TARN_SIGNING_KEY_FILE "${CMAKE_BINARY_DIR}/settings/dev-signing-key.pem")
  if(NOT EXISTS "${TARN_SIGNING_KEY_FILE}")
    execute_process(COMMAND "${TARN_OPENSSL}" genpkey -algorithm ed25519 -out "${TARN_SIGNING_KEY_FILE}"
      RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      tarn_settings_error("could not generate the development signing key")
    endif()
    file(CHMOD "${TARN_SIGNING_KEY_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
else()
  set(TARN_SIGNING_KEY_FILE "${TARN_SIGNING_KEY}")
  if(NOT EXISTS "${TARN_SIGNING_KEY_FILE}")
    tarn_settings_error("TARN_SIGNING_KEY names a missing file: ${TARN_SIGNING_KEY_FILE}")
  endif()
endif()
set(_signing_public "")
if(TARN_SIGNING_KEY_FILE)
  # The raw public key is the last 32 bytes of the DER SubjectPublicKeyInfo.
  execute_process(
    COMMAND sh -c "'${TARN_OPENSSL}' pkey -in \"$1\" -pubout -outform DER | tail -c 32 | '${TARN_OPENSSL}' base64 -A" sh "${TARN_SIGNING_KEY_FILE}"
    OUTPUT_VARIABLE _signing_public OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
  string(LENGTH "${_signing_public}" _len)
  if(NOT _rc EQUAL 0 OR NOT _len EQUAL 44)
    tarn_settings_error("TARN_SIGNING_KEY is not an Ed25519 private key in PEM form")
  endif()
endif()
if(TARN_RELEASE_KEY STREQUAL "")
  set(TARN_RELEASE_KEY_VALUE "${_signing_public}")
else()
  set(TARN_RELEASE_KEY_VALUE "${TARN_RELEASE_KEY}")
endif()
string(LENGTH "${TARN_RELEASE_KEY_VALUE}" _len)
if(NOT _len EQUAL 44 OR NOT TARN_RELEASE_KEY_VALUE MATCHES "^[A-Za-z0-9+/]+=$")
  tarn_settings_error("TARN_RELEASE_KEY must be 44 characters of base64 (32 bytes), got '${TARN_RELEASE_KEY_VALUE}'")
endif()
if(TARN_SIGNING_KEY_FILE AND NOT TARN_RELEASE_KEY_VALUE STREQUAL _signing_public)
  message(WARNING "TARN_RELEASE_KEY does not belong to TARN_SIGNING_KEY: the built-in release will be refused")
endif()

# --- development or shipping --------------------------------------------------
# A tester's build is made from a published release and from nothing that a
# developer's machine supplies. This is the one place that decides: each
# development value is named here; with a published release configure refuses
# it, whatever the build type; without one the build is a development build
# and says so wherever a person looks: the package version, tarn-updater
# --help and --doctor, the setup app's title, which read the two values
# below. Scripts read them from the cache.
set(_development_values "")
if(NOT TARN_SIGNING_KEY STREQUAL "")
  list(APPEND _development_values "TARN_SIGNING_KEY (a signing key at build time)")
endif()
if(TARN_EXTENSION_KEY STREQUAL TARN_DEV_EXTENSION_KEY)
  list(APPEND _development_values "TARN_EXTENSION_KEY (the development extension key)")
endif()
if(NOT TARN_TEST_CA_FILE STREQUAL "")
  list(APPEND _development_values "TARN_TEST_CA_FILE (a test trust anchor)")
endif()
tarn_private_host("${_host_name}" _private_host)
if(_private_host)
  list(APPEND _development_values "TARN_UPDATE_HOST ${TARN_UPDATE_HOST} (a loopback or private host)")
endif()
if(NOT TARN_BUILTIN_RELEASE STREQUAL "" AND _development_values)
  list(JOIN _development_values ", " _named)
  tarn_settings_error("a build from the published release in TARN_BUILTIN_RELEASE is a tester's build and takes no development value: ${_named}")
endif()
if(TARN_BUILTIN_RELEASE STREQUAL "")
  set(TARN_DEVELOPMENT_MARK "development build" CACHE INTERNAL "Empty in a shipping build")
  set(TARN_PACKAGE_VERSION "${PROJECT_VERSION}~dev" CACHE INTERNAL "Version of the packages")
else()
  set(TARN_DEVELOPMENT_MARK "" CACHE INTERNAL "Empty in a shipping build")
  set(TARN_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE INTERNAL "Version of the packages")
endif()

# --- extension folder, test trust, extensions page ---------------------------
if(NOT IS_DIRECTORY "${TARN_EXTENSION_DIR}" OR NOT EXISTS "${TARN_EXTENSION_DIR}/manifest.json")
  tarn_settings_error("TARN_EXTENSION_DIR must be a folder holding manifest.json: ${TARN_EXTENSION_DIR}")
endif()
if(NOT TARN_TEST_CA_FILE STREQUAL "" AND NOT EXISTS "${TARN_TEST_CA_FILE}")
  tarn_settings_error("TARN_TEST_CA_FILE names a missing file: ${TARN_TEST_CA_FILE}")
endif()
if(NOT TARN_EXTENSIONS_PAGE MATCHES "^[a-z][a-z0-9+.-]*://[^\"\\\\]*$")
  tarn_settings_error("TARN_EXTENSIONS_PAGE must be an address such as chrome://extensions/, got '${TARN_EXTENSIONS_PAGE}'")
endif()

message(STATUS "Tarn update host: ${TARN_UPDATE_HOST}")
message(STATUS "Tarn extension id: ${TARN_EXTENSION_ID}")
message(STATUS "Tarn release key: ${TARN_RELEASE_KEY_VALUE}")
if(TARN_DEVELOPMENT_MARK)
  message(STATUS "Tarn build: ${TARN_DEVELOPMENT_MARK}, version ${TARN_PACKAGE_VERSION}")
else()
  message(STATUS "Tarn build: shipping, with the published release in ${TARN_BUILTIN_RELEASE}")
endif()
