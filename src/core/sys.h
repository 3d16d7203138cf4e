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

// open(2) that never follows a symbolic link at path's last component: one there fails with
// ELOOP (EMLINK on some BSDs). sys_windows.h gives the Windows form, for links and junctions.
inline int openNoFollow(const char* path, int flags, int mode = 0) {
  return ::open(path, flags | O_NOFOLLOW, mode);
}
#endif
