# Build settings: fixed per build and the same for every user. Each one is
# checked here so that a wrong value stops the configuration, not a user.

set(TARN_DEV_EXTENSION_KEY "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA2+/Xmplh0okyujS6pnDVgO8wG+1VHD0YTio+sREMRpe1M2vtz9F69CRcjWXTDLnQJidGgVqA1WDkblhl8fr13Dqwl+etDFx1zGYITV6lja7kBa6knDvjwjalC3FtNXt1L/Sb4ixH4+VR9z/OrU3rBiMPfvfJqY9dgkvN5pbTEKdQj/EkFL+ytPWxhqoJb8Iq3aS/9ImvcxTO4LfzgR2ByasU2iWPRehfagxDi3pdNdFGrw1cYS44fNDVFblc839dAaM+1BhUjEMTq/k9T0LIUxtctollfKi88Yu6mYWFdictQ81apv+OmIjA632r1XgQzudJJwfEsnvXImLgns5M7wIDAQAB")

set(TARN_UPDATE_HOST "beta.tarnworks.com" CACHE STRING "Update server host, optionally with :port")
set(TARN_EXTENSION_KEY "${TARN_DEV_EXTENSION_KEY}" CACHE STRING "Extension RSA public key: base64 of its DER SubjectPublicKeyInfo")
set(TARN_BUILTIN_RELEASE "" CACHE PATH "Folder with a published release (beta-update.json and tarn-beta-update.zip as tarn-release pack writes them) to build in, verified against TARN_RELEASE_KEY; empty: the build packs TARN_EXTENSION_DIR and signs it with TARN_SIGNING_KEY")
set(TARN_SIGNING_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs the built-in release; empty: a development key in the build tree")
set(TARN_RELEASE_KEY "" CACHE STRING "Ed25519 release verification key, base64 of 32 bytes; empty: the public half of TARN_SIGNING_KEY")
set(TARN_EXTENSION_DIR "${PROJECT_SOURCE_DIR}/extension" CACHE PATH "Extension folder packaged as the built-in release")
set(TARN_TEST_CA_FILE "" CACHE FILEPATH "Extra trust anchor (PEM) for test builds only")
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
  if(NOT TARN_SIGNING_KEY STREQUAL "")
    tarn_settings_error("TARN_BUILTIN_RELEASE is signed already; leave TARN_SIGNING_KEY empty")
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
# Only a published release for a real extension makes a build that testers
# may get. Any other build says that it is a development build wherever a
# person looks: the package version, tarn-updater --help and --doctor, and
# the setup app's title. Scripts read both values from the cache.
if(TARN_BUILTIN_RELEASE STREQUAL "" OR TARN_EXTENSION_KEY STREQUAL TARN_DEV_EXTENSION_KEY)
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
if(NOT TARN_TEST_CA_FILE STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    tarn_settings_error("TARN_TEST_CA_FILE is for test builds only and must be empty in a ${CMAKE_BUILD_TYPE} build")
  endif()
  if(NOT EXISTS "${TARN_TEST_CA_FILE}")
    tarn_settings_error("TARN_TEST_CA_FILE names a missing file: ${TARN_TEST_CA_FILE}")
  endif()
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
