# The macOS sources built on Linux (TARN_PLATFORM=mac): headers named as
# macOS names them, searched before the system's, and one library that maps
# each call only macOS has to the Linux call of the same meaning. Everything
# built after this file sees the macOS declarations and links the library;
# the product's sources stay as macOS compiles them.
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/include)
# A header added here hides a system one that ninja and ccache have recorded
# as found; naming the set in every command line makes both build again.
file(GLOB_RECURSE _standin_headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR}/include
  ${CMAKE_CURRENT_LIST_DIR}/include/*.h)
list(SORT _standin_headers)
string(SHA1 _standin_headers "${_standin_headers}")
string(SUBSTRING "${_standin_headers}" 0 12 _standin_headers)
add_compile_definitions(TARN_MAC_STANDIN_HEADERS=${_standin_headers})
# CoreFoundation's preferences are property lists, read with libxml2.
find_package(LibXml2 REQUIRED)
add_library(tarn_mac_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/standin.cc ${CMAKE_CURRENT_LIST_DIR}/core_foundation.cc)
target_include_directories(tarn_mac_standin PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarn_mac_standin PRIVATE LibXml2::LibXml2)
link_libraries(tarn_mac_standin)
