# tarn_add_gtests(<prefix> <folder> LIBRARIES <library>... [TARGETS <var>] [EXCLUDE <regex>]):
# one GoogleTest program per *_test.cc of `folder` that this platform runs
# (less those matching EXCLUDE),
# named <prefix>_<file name>, linked with the libraries and gtest_main, its
# tests registered with CTest. TARGETS receives the programs' names, for
# settings that only some folders need.
function(tarn_add_gtests prefix folder)
  cmake_parse_arguments(ARG "" "TARGETS;EXCLUDE" "LIBRARIES" ${ARGN})
  tarn_platform_tests(sources ${folder})
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(targets "")
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${prefix}_${name} ${source})
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
    gtest_discover_tests(${prefix}_${name} DISCOVERY_TIMEOUT 60)
    list(APPEND targets ${prefix}_${name})
  endforeach()
  if(ARG_TARGETS)
    set(${ARG_TARGETS} ${targets} PARENT_SCOPE)
  endif()
endfunction()
