# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, for std::thread),
# against the libraries scripts/windows-deps.sh builds into LUMIKON_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMIKON_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMIKON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMIKON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMIKON_MINGW_TRIPLE}-windres)

if(NOT LUMIKON_WINDOWS_PREFIX)
  set(LUMIKON_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix")
endif()
get_filename_component(LUMIKON_WINDOWS_PREFIX "${LUMIKON_WINDOWS_PREFIX}" ABSOLUTE)
set(LUMIKON_WINDOWS_PREFIX "${LUMIKON_WINDOWS_PREFIX}" CACHE PATH "Windows libraries of the cross build")
# try_compile projects see only the cache entries named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMIKON_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMIKON_MINGW_TRIPLE} ${LUMIKON_WINDOWS_PREFIX})

# Qt for Windows, built once per machine by scripts/windows-deps.sh and linked beside the
# prefix. Its moc, rcc and uic are the host's own Qt of the same version.
if(NOT LUMIKON_WINDOWS_QT)
  set(LUMIKON_WINDOWS_QT "${LUMIKON_WINDOWS_PREFIX}/../qt")
endif()
if(EXISTS "${LUMIKON_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake")
  # Through the link, not where it points: a Qt built with other options moves the link, and
  # the paths this build caches follow it.
  get_filename_component(LUMIKON_WINDOWS_QT "${LUMIKON_WINDOWS_QT}" ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${LUMIKON_WINDOWS_QT})
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt with the tools of the cross build's Qt version")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must never hand the host's /usr/include to the cross compiler.
set(ENV{PKG_CONFIG_LIBDIR} "${LUMIKON_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Windows 10 APIs; a test .exe carries its C++ runtime inside, so Wine finds no DLL missing.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest and gtest_discover_tests run the .exe files through Wine, in a prefix of the build tree.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
endif()
