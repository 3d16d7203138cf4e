# Cross build of the static Linux server with the Zig compiler from npm (scripts/zig, pinned by its
# lock file) for musl: TESSALY_LINUX_ARCH x86_64. The executable has no dynamic loader and no
# shared library (musl, libc++ and every library linked in), so it starts on any Linux
# distribution of its architecture; the MCP Bundle carries it.
#
# Libraries (expat, RE2, nlohmann-json) come from the prefix that `scripts/zig-deps linux` builds;
# pass it as -DTESSALY_LINUX_PREFIX=<dir>. The build has the headless roles only: no application,
# no updater, no simulator, no tests (TESSALY_STATIC_MUSL).
set(CMAKE_SYSTEM_NAME Linux)
if(NOT TESSALY_LINUX_ARCH AND DEFINED ENV{TESSALY_LINUX_ARCH})
  set(TESSALY_LINUX_ARCH $ENV{TESSALY_LINUX_ARCH})
endif()
if(NOT TESSALY_LINUX_ARCH)
  set(TESSALY_LINUX_ARCH x86_64)
endif()
if(NOT TESSALY_LINUX_ARCH STREQUAL "x86_64")
  message(FATAL_ERROR "TESSALY_LINUX_ARCH must be x86_64, not '${TESSALY_LINUX_ARCH}'")
endif()
if(NOT TESSALY_LINUX_PREFIX AND DEFINED ENV{TESSALY_LINUX_PREFIX})
  set(TESSALY_LINUX_PREFIX $ENV{TESSALY_LINUX_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALY_LINUX_ARCH TESSALY_LINUX_PREFIX)
set(CMAKE_SYSTEM_PROCESSOR ${TESSALY_LINUX_ARCH})
set(TESSALY_STATIC_MUSL ON)

set(tessaly_zig ${CMAKE_CURRENT_LIST_DIR}/../scripts/zig/${TESSALY_LINUX_ARCH}-linux-musl)
set(CMAKE_C_COMPILER ${tessaly_zig}-cc)
set(CMAKE_CXX_COMPILER ${tessaly_zig}-c++)
set(CMAKE_AR ${tessaly_zig}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tessaly_zig}-ranlib CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH ${TESSALY_LINUX_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TESSALY_LINUX_PREFIX)
  # pkg-config looks only into the prefix, never at the host's libraries.
  set(ENV{PKG_CONFIG_LIBDIR} ${TESSALY_LINUX_PREFIX}/lib/pkgconfig:${TESSALY_LINUX_PREFIX}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
