# TARN_PLATFORM: whose system calls, folders and tables the programs are
# built for. It follows the system the build runs on; "mac" on Linux builds
# the macOS sources against the stand-in of tests/mac_standin, so that the
# tests a Mac runs can run here too.
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(_tarn_default_platform mac)
else()
  set(_tarn_default_platform linux)
endif()
set(TARN_PLATFORM "${_tarn_default_platform}" CACHE STRING "Platform whose sources are built: linux or mac")
set_property(CACHE TARN_PLATFORM PROPERTY STRINGS linux mac)
if(NOT TARN_PLATFORM MATCHES "^(linux|mac)$")
  message(FATAL_ERROR "TARN_PLATFORM must be linux or mac, got '${TARN_PLATFORM}'")
endif()
if(APPLE AND NOT TARN_PLATFORM STREQUAL "mac")
  message(FATAL_ERROR "TARN_PLATFORM: macOS builds only its own sources")
endif()
# The macOS sources on a system that is not macOS: the stand-in serves the
# calls that only macOS has.
if(TARN_PLATFORM STREQUAL "mac" AND NOT APPLE)
  set(TARN_MAC_STANDIN ON)
else()
  set(TARN_MAC_STANDIN OFF)
endif()

# tarn_platform_sources(<var> <stem>...): for each stem, <stem>_<platform>.cc.
# The one place that picks a platform's file by its suffix.
function(tarn_platform_sources var)
  set(files "")
  foreach(stem IN LISTS ARGN)
    list(APPEND files ${stem}_${TARN_PLATFORM}.cc)
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# tarn_platform_tests(<var> <folder>): the folder's *_test.cc files, without
# those that belong to the other platform (*_mac_test.cc elsewhere than
# macOS, *_linux_test.cc on macOS).
function(tarn_platform_tests var folder)
  if(TARN_PLATFORM STREQUAL "mac")
    set(other _linux_test)
  else()
    set(other _mac_test)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cc)
  list(FILTER tests EXCLUDE REGEX "${other}\\.cc$")
  set(${var} ${tests} PARENT_SCOPE)
endfunction()
