# vcpkg's x64-osx, built for the same oldest macOS as the programs
# (CMAKE_OSX_DEPLOYMENT_TARGET in CMakeLists.txt), so that the linker finds
# no library newer than the bundle's minimum. scripts/check-macos.sh checks
# that the two agree. Release libraries only (VCPKG_BUILD_TYPE, vcpkg's
# "Triplets reference"): a Debug build of ours links them too, and building
# the debug ones as well doubled the cold cache's time on the runners.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE static)
set(VCPKG_CMAKE_SYSTEM_NAME Darwin)
set(VCPKG_OSX_ARCHITECTURES x86_64)
set(VCPKG_OSX_DEPLOYMENT_TARGET 13.0)
set(VCPKG_BUILD_TYPE release)
