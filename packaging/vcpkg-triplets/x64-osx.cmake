# vcpkg's own x64-osx (static libraries), built for the program's deployment target.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE static)
set(VCPKG_CMAKE_SYSTEM_NAME Darwin)
set(VCPKG_OSX_ARCHITECTURES x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/macos_deployment_target.cmake)
set(VCPKG_OSX_DEPLOYMENT_TARGET ${LUMIKON_MACOS_DEPLOYMENT_TARGET})
# vcpkg hashes this file but not what it includes: a new deployment target must build anew.
set(VCPKG_HASH_ADDITIONAL_FILES ${CMAKE_CURRENT_LIST_DIR}/../../cmake/macos_deployment_target.cmake)
