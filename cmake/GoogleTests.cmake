# tarn_add_gtests(<prefix> <folder> LIBRARIES <library>... [FILES <file>...] [EXCLUDE <regex>]
#                 [SOURCES <source>...] [TEST_PREFIX <text>] [LABEL <label>]
#                 [PROPERTIES <name> <value>...] [TARGETS <var>]):
# one GoogleTest program per *_test.cc of `folder` that this platform runs
# (only the FILES named, when given; less those matching EXCLUDE), named
# <prefix>_<file name>, built with the further SOURCES, linked with the
# libraries and gtest_main. Its tests are registered with CTest, their names
# after TEST_PREFIX, with the LABEL and the further test PROPERTIES. TARGETS
# receives the programs' names, for settings that only some programs need.
# Every GoogleTest program of the build is registered here.
function(tarn_add_gtests prefix folder)
  cmake_parse_arguments(ARG "" "TARGETS;EXCLUDE;TEST_PREFIX;LABEL" "LIBRARIES;FILES;SOURCES;PROPERTIES" ${ARGN})
  tarn_platform_tests(sources ${folder})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND ${folder}/)
    set(named "")
    foreach(source IN LISTS sources)
      if(source IN_LIST ARG_FILES)
        list(APPEND named ${source})
      endif()
    endforeach()
    set(sources ${named})
  endif()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(discovery DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_TEST_PREFIX}")
  if(ARG_LABEL OR ARG_PROPERTIES)
    list(APPEND discovery PROPERTIES ${ARG_PROPERTIES})
    if(ARG_LABEL)
      list(APPEND discovery LABELS ${ARG_LABEL})
    endif()
  endif()
  set(targets "")
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${prefix}_${name} ${source} ${ARG_SOURCES})
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
    gtest_discover_tests(${prefix}_${name} ${discovery})
    list(APPEND targets ${prefix}_${name})
  endforeach()
  if(ARG_TARGETS)
    set(${ARG_TARGETS} ${targets} PARENT_SCOPE)
  endif()
endfunction()
