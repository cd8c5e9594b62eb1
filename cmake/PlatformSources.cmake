# tarn_platform_sources(<var> <stem>...): for each stem, <stem>_mac.cc on
# macOS and <stem>_linux.cc elsewhere. The one place that picks a platform's
# file by its suffix.
function(tarn_platform_sources var)
  if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    set(suffix _mac.cc)
  else()
    set(suffix _linux.cc)
  endif()
  set(files "")
  foreach(stem IN LISTS ARGN)
    list(APPEND files ${stem}${suffix})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# tarn_platform_tests(<var> <folder>): the folder's *_test.cc files, without
# those that belong to the other platform (*_mac_test.cc elsewhere than
# macOS, *_linux_test.cc on macOS).
function(tarn_platform_tests var folder)
  if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    set(other _linux_test)
  else()
    set(other _mac_test)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cc)
  list(FILTER tests EXCLUDE REGEX "${other}\\.cc$")
  set(${var} ${tests} PARENT_SCOPE)
endfunction()
