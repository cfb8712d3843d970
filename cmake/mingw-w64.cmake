# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model): cmake --toolchain cmake/mingw-w64.cmake -S . -B build-windows
# Programs that run during the build (rescomp) are built for the host
# (see tools/rescomp); tests run through Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLVAR_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOLVAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVAR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree only; the header-only
# packages of the build machine (CLI11, nlohmann-json) and GoogleTest's
# sources are taken by the project itself (see the top CMakeLists.txt).
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TOLVAR_WINE NAMES wine wine64)
  if(TOLVAR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVAR_WINE})
  endif()
endif()
