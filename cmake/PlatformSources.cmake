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
