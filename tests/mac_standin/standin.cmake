# The macOS sources built on Linux (TARN_PLATFORM=mac): headers named as
# macOS names them, searched before the system's, and one library that maps
# each call only macOS has to the Linux call of the same meaning. Everything
# built after this file sees the macOS declarations and links the library;
# the product's sources stay as macOS compiles them.
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/include)
add_library(tarn_mac_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/standin.cc)
target_include_directories(tarn_mac_standin PUBLIC ${CMAKE_CURRENT_LIST_DIR})
link_libraries(tarn_mac_standin)
