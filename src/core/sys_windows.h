// Windows forms of the POSIX calls that the C runtime of mingw-w64 lacks. Include core/sys.h,
// not this file. Every descriptor is a C runtime descriptor; the program is linked with
// binmode.o, so files open in binary mode.
//
// Narrower meanings than on POSIX:
// - O_NOFOLLOW, O_DIRECTORY and O_NONBLOCK are 0: open follows links. openNoFollow
//   opens without following a symbolic link or junction at the path's last component. lstat
//   reports any reparse point there (symbolic link, junction) as S_IFLNK and does not follow it.
// - O_CLOEXEC is _O_NOINHERIT: no descriptor reaches a child process.
// - fchmod and the mode of mkdir change nothing (Windows has no owner/group/other bits).
// - flock locks the file's first byte with LockFileEx: exclusive or shared, waiting or not. A
//   folder cannot be opened as a descriptor, so callers that lock a folder go without the lock.
#pragma once

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#define O_NOFOLLOW 0
#define O_DIRECTORY 0
#define O_NONBLOCK 0
// A reparse point, as lstat reports it (the C runtime's stat has no type for it).
#define S_IFLNK 0xA000
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#ifndef ELOOP
#define ELOOP 114
#endif

// stat(2), except that a reparse point at path (symbolic link, junction) is not followed: st_mode
// is S_IFLNK and the other fields 0.
int lstat(const char* path, struct stat* st);
// open(2) of path with O_NOFOLLOW's meaning: when path's last component is a reparse point
// (symbolic link, junction, any other), nothing is followed or created and the call fails with
// ELOOP. Flags: O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC, O_APPEND, O_CLOEXEC (the
// handle is never inherited); O_NONBLOCK is 0. A folder fails with EACCES, as _open does. The
// file is shared for reading, writing and deletion (so that another program may replace it).
int openNoFollow(const char* path, int flags, int mode = 0);
inline int fsync(int fd) { return ::_commit(fd); }
inline int fchmod(int, mode_t) { return 0; }
inline int mkdir(const char* path, mode_t) { return ::_mkdir(path); }

// flock(2) through LockFileEx on the descriptor's handle; errno EWOULDBLOCK when LOCK_NB finds
// the lock taken.
int flock(int fd, int op);
// pread(2): reads at offset without moving the descriptor's position... as far as the C runtime
// lets: the position is restored afterwards.
ssize_t pread(int fd, void* buf, size_t n, long long offset);
int ftruncate(int fd, long long size);

#include <string.h>

// strerror_r(3) in its XSI form: 0 and the text in buf, or an error number.
inline int strerror_r(int err, char* buf, size_t n) { return ::strerror_s(buf, n, err); }

#include <limits.h>
#include <stdlib.h>

// realpath(3) without links to resolve: the absolute, normalised form of path.
inline char* realpath(const char* path, char* resolved) {
  return ::_fullpath(resolved, path, PATH_MAX);
}

// setenv(3) and unsetenv(3) through the C runtime's environment (which getenv reads).
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

// mkdtemp(3): replaces the template's trailing XXXXXX and creates the folder.
char* mkdtemp(char* tmpl);
