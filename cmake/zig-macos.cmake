# Cross build for macOS with the Zig compiler from npm (scripts/zig, pinned by its lock file): one
# tree per architecture, TESSALY_MACOS_ARCH aarch64 or x86_64; `./run build-macos` joins the two
# executables into one universal one.
#
# Libraries (expat, RE2, nlohmann-json) come from the prefix that `scripts/zig-deps macos` builds
# for the same architecture; pass it as -DTESSALY_MACOS_PREFIX=<dir>. No Apple SDK is used: zig carries
# macOS's C headers and the libSystem stubs, and links libc++ statically.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT TESSALY_MACOS_ARCH AND DEFINED ENV{TESSALY_MACOS_ARCH})
  set(TESSALY_MACOS_ARCH $ENV{TESSALY_MACOS_ARCH})
endif()
if(NOT TESSALY_MACOS_ARCH MATCHES "^(aarch64|x86_64)$")
  message(FATAL_ERROR "TESSALY_MACOS_ARCH must be aarch64 or x86_64, not '${TESSALY_MACOS_ARCH}'")
endif()
if(NOT TESSALY_MACOS_PREFIX AND DEFINED ENV{TESSALY_MACOS_PREFIX})
  set(TESSALY_MACOS_PREFIX $ENV{TESSALY_MACOS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALY_MACOS_ARCH TESSALY_MACOS_PREFIX)
if(TESSALY_MACOS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

set(tessaly_zig ${CMAKE_CURRENT_LIST_DIR}/../scripts/zig/${TESSALY_MACOS_ARCH}-macos)
set(CMAKE_C_COMPILER ${tessaly_zig}-cc)
set(CMAKE_CXX_COMPILER ${tessaly_zig}-c++)
set(CMAKE_AR ${tessaly_zig}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tessaly_zig}-ranlib CACHE FILEPATH "")
# The wrappers choose the target and the oldest macOS; no SDK, no -arch, no -mmacosx-version-min.
set(CMAKE_OSX_SYSROOT "" CACHE STRING "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH ${TESSALY_MACOS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TESSALY_MACOS_PREFIX)
  # pkg-config looks only into the prefix, never at the host's libraries.
  set(ENV{PKG_CONFIG_LIBDIR} ${TESSALY_MACOS_PREFIX}/lib/pkgconfig:${TESSALY_MACOS_PREFIX}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
