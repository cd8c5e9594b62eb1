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

# tarn_platform_sources(<var> [TOOLKIT] <stem>...): for each stem, the files
# of the calling folder that carry this platform's suffix: <stem>_linux.cc,
# or <stem>_mac.cc and <stem>_mac.mm, those there are. With TOOLKIT the
# suffix is the window toolkit's: gtk on Linux. Objective-C++ is left out of
# the stand-in's builds, which cannot compile it. The one place that picks a
# platform's file by its suffix.
function(tarn_platform_sources var)
  cmake_parse_arguments(ARG "TOOLKIT" "" "" ${ARGN})
  set(suffix ${TARN_PLATFORM})
  if(ARG_TOOLKIT AND TARN_PLATFORM STREQUAL "linux")
    set(suffix gtk)
  endif()
  set(files "")
  foreach(stem IN LISTS ARG_UNPARSED_ARGUMENTS)
    set(found "")
    foreach(file ${stem}_${suffix}.cc ${stem}_${suffix}.mm)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
        list(APPEND found ${file})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "tarn_platform_sources: no ${stem}_${suffix}.cc or .mm in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    if(TARN_MAC_STANDIN)
      list(FILTER found EXCLUDE REGEX "\\.mm$")
    endif()
    list(APPEND files ${found})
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
