# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), tested under wine.
#
# Libraries Debian does not ship for mingw (expat, RE2, GoogleTest, nlohmann-json) come from the
# prefix that scripts/mingw-deps builds; pass it as -DTESSALY_MINGW_PREFIX=<dir> (or in the
# environment variable of the same name). Executables are linked statically, so tessaly.exe needs
# no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT TESSALY_MINGW_PREFIX AND DEFINED ENV{TESSALY_MINGW_PREFIX})
  set(TESSALY_MINGW_PREFIX $ENV{TESSALY_MINGW_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALY_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TESSALY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TESSALY_MINGW_PREFIX)
  # pkg-config looks only into the prefix, never at the host's libraries.
  set(ENV{PKG_CONFIG_LIBDIR} ${TESSALY_MINGW_PREFIX}/lib/pkgconfig:${TESSALY_MINGW_PREFIX}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test executables run under wine: gtest discovery and ctest both go through it.
find_program(TESSALY_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TESSALY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSALY_WINE})
endif()
