find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
find_library(LIBUNISTRING_LIBRARY NAMES unistring REQUIRED)
find_path(LIBUNISTRING_INCLUDE_DIR NAMES unicase.h REQUIRED)
add_library(tarn_unistring INTERFACE)
target_link_libraries(tarn_unistring INTERFACE ${LIBUNISTRING_LIBRARY})
target_include_directories(tarn_unistring INTERFACE ${LIBUNISTRING_INCLUDE_DIR})

# The updater's libraries in two forms. tarn_core_libraries_shared is what
# every program links; tarn_core_libraries_static is for the installed
# updater, which browsers start for years from the user's folder: libcrypto
# and libunistring are linked in (Debian ships their archives), and libzip,
# which Debian ships shared only, is opened when an archive is read.
add_library(tarn_core_libraries_shared INTERFACE)
target_link_libraries(tarn_core_libraries_shared INTERFACE PkgConfig::LIBZIP PkgConfig::LIBCRYPTO tarn_unistring)
add_library(tarn_core_libraries_static INTERFACE)
if(APPLE)
  # Built static already: the same libraries serve both forms.
  target_link_libraries(tarn_core_libraries_static INTERFACE tarn_core_libraries_shared)
else()
  find_library(TARN_LIBCRYPTO_ARCHIVE NAMES libcrypto.a HINTS ${LIBCRYPTO_LIBRARY_DIRS} REQUIRED)
  find_library(TARN_LIBUNISTRING_ARCHIVE NAMES libunistring.a REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(tarn_core_libraries_static INTERFACE
    ${TARN_LIBCRYPTO_ARCHIVE} ${TARN_LIBUNISTRING_ARCHIVE} Threads::Threads ${CMAKE_DL_LIBS})
endif()
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
