# vcpkg's arm64-osx, built for the same oldest macOS as the programs
# (CMAKE_OSX_DEPLOYMENT_TARGET in CMakeLists.txt), so that the linker finds
# no library newer than the bundle's minimum. scripts/check-macos.sh checks
# that the two agree.
set(VCPKG_TARGET_ARCHITECTURE arm64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE static)
set(VCPKG_CMAKE_SYSTEM_NAME Darwin)
set(VCPKG_OSX_ARCHITECTURES arm64)
set(VCPKG_OSX_DEPLOYMENT_TARGET 13.0)
