find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
find_library(LIBUNISTRING_LIBRARY NAMES unistring REQUIRED)
find_path(LIBUNISTRING_INCLUDE_DIR NAMES unicase.h REQUIRED)
add_library(tarn_unistring INTERFACE)
target_include_directories(tarn_unistring INTERFACE ${LIBUNISTRING_INCLUDE_DIR})
if(APPLE)
  target_link_libraries(tarn_unistring INTERFACE ${LIBUNISTRING_LIBRARY})
else()
  # A program that is given to users (TARN_SELF_CONTAINED: the updater and
  # the setup app) links it in from Debian's archive: its soname and package
  # differ between the systems a package installs on (libunistring2 on
  # Debian 12, libunistring5 on Debian 13).
  find_library(TARN_LIBUNISTRING_ARCHIVE NAMES libunistring.a REQUIRED)
  target_link_libraries(tarn_unistring INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:TARN_SELF_CONTAINED>>,${TARN_LIBUNISTRING_ARCHIVE},${LIBUNISTRING_LIBRARY}>)
endif()
if(APPLE)
  # The updater is copied into the user's folder and started by browsers for
  # years: on macOS it may need at run time only what every Mac has. These
  # three come from vcpkg.json, whose macOS triplets build static libraries
  # only; pkg-config's static lists add what they need in turn (zlib, iconv).
  foreach(dep LIBZIP LIBCRYPTO)
    set_property(TARGET PkgConfig::${dep} APPEND PROPERTY INTERFACE_LINK_DIRECTORIES ${${dep}_STATIC_LIBRARY_DIRS})
    set_property(TARGET PkgConfig::${dep} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${${dep}_STATIC_LIBRARIES})
  endforeach()
  find_library(TARN_ICONV_LIBRARY NAMES iconv REQUIRED)
  target_link_libraries(tarn_unistring INTERFACE ${TARN_ICONV_LIBRARY})
endif()

# The updater's libraries in two forms. tarn_core_libraries_shared is what
# every program links; tarn_core_libraries_static is for the installed
# updater, which browsers start for years from the user's folder: on Linux
# libunistring is linked in (see tarn_unistring), and libzip and
# libcrypto are opened when an archive or a release is read. libcrypto's
# archive would bring all of OpenSSL's algorithms, relocated at every start;
# the shared library is the one libcurl loads for every download anyway.
add_library(tarn_core_libraries_shared INTERFACE)
target_link_libraries(tarn_core_libraries_shared INTERFACE PkgConfig::LIBZIP PkgConfig::LIBCRYPTO tarn_unistring)
add_library(tarn_core_libraries_static INTERFACE)
if(TARN_PLATFORM STREQUAL "mac")
  # macOS's tables (linked_libraries.cc) take libzip's and libcrypto's
  # functions from the program itself; vcpkg builds them static, so the same
  # libraries serve both forms.
  target_link_libraries(tarn_core_libraries_static INTERFACE tarn_core_libraries_shared)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(tarn_core_libraries_static INTERFACE tarn_unistring Threads::Threads ${CMAKE_DL_LIBS})
endif()
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
