// The file-descriptor level system interface the modules use: open, read, write, close, stat,
// fstat, lstat, pread, ftruncate, fsync, fchmod, flock and the O_ flags, under their POSIX
// names. On POSIX systems these are the system's own; on Windows (mingw-w64) the C runtime
// provides most of them and sys_windows.h adds the rest with the documented narrower meaning
// (no symbolic links, no permission bits beyond read-only, flock through LockFileEx).
#pragma once

#ifdef _WIN32
#include "core/sys_windows.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
