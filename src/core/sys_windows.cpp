/*
 * Builds POSIX-style file calls on Win32 handles and C runtime descriptors. Failures come back as
 * callers of the POSIX forms expect them, as -1 or a null pointer with errno set. lstat and
 * openNoFollow share one test for reparse points; openNoFollow works on a raw handle until its
 * checks pass and only then wraps it in a descriptor. flock goes the other way, from a descriptor
 * to its handle.
 */
#include "core/sys_windows.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/win32.h"

namespace {

// The errno of a Windows error as the C runtime's own calls give it (EINVAL for the rest).
int errnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EINVAL;
  }
}

// Also false when the attributes cannot be read, so a missing path gets its error from the
// caller's own stat or open.
bool isReparsePoint(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

int lstat(const char* path, struct stat* st) {
  if (isReparsePoint(tessaly::core::Widen(path))) {
    *st = {};
    st->st_mode = S_IFLNK;
    return 0;
  }
  return ::stat(path, st);
}

int openNoFollow(const char* path, int flags, int) {
  const std::wstring wide = tessaly::core::Widen(path);
  DWORD access = GENERIC_READ;
  if ((flags & (_O_WRONLY | _O_RDWR)) == _O_WRONLY) access = GENERIC_WRITE;
  if (flags & _O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  // _O_EXCL counts only together with _O_CREAT. Truncation is left out of the disposition and
  // waits until the handle is known not to be a reparse point.
  if (flags & _O_CREAT) disposition = (flags & _O_EXCL) ? CREATE_NEW : OPEN_ALWAYS;
  // The reparse point itself is opened, never what it leads to; it is then refused.
  const HANDLE h = ::CreateFileW(
      wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Read at once, because isReparsePoint makes another system call that may replace the last
    // error.
    const DWORD err = ::GetLastError();
    // A junction (or a link to a folder) is a folder, which CreateFileW does not open as a file.
    errno = err == ERROR_ACCESS_DENIED && isReparsePoint(wide) ? ELOOP : errnoOf(err);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  int err = 0;
  if (!::GetFileInformationByHandle(h, &info)) {
    // A handle that is no disk file, such as a device, may have no such information; that alone
    // does not fail the open.
    err = ::GetFileType(h) == FILE_TYPE_DISK ? errnoOf(::GetLastError()) : 0;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    err = ELOOP;
  } else if ((flags & _O_TRUNC) && ::GetFileType(h) == FILE_TYPE_DISK && !::SetEndOfFile(h)) {
    err = errnoOf(::GetLastError());
  }
  if (err != 0) {
    ::CloseHandle(h);
    errno = err;
    return -1;
  }
  // On success the descriptor owns the handle and closing it closes both; on failure the handle is
  // still ours to close.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   (flags & (_O_WRONLY | _O_RDWR | _O_APPEND)) | _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

int flock(int fd, int op) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // Zeroed, it puts the range at offset 0. Locking and unlocking must name the same single byte,
  // since UnlockFileEx needs the exact range locked.
  OVERLAPPED at{};
  if (op & LOCK_UN) {
    if (::UnlockFileEx(h, 0, 1, 0, &at)) return 0;
    errno = EINVAL;
    return -1;
  }
  DWORD flags = (op & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (op & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (::LockFileEx(h, flags, 0, 1, 0, &at)) return 0;
  const DWORD err = ::GetLastError();
  errno = (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) ? EWOULDBLOCK : EINVAL;
  return -1;
}

ssize_t pread(int fd, void* buf, size_t n, long long offset) {
  const long long was = ::_lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const int got = ::_read(fd, buf, static_cast<unsigned>(n));
  // Kept because the seek that restores the position may overwrite the errno of the read.
  const int err = errno;
  ::_lseeki64(fd, was, SEEK_SET);
  errno = err;
  return got;
}

int ftruncate(int fd, long long size) {
  // _chsize_s returns its error code instead of -1.
  const errno_t err = ::_chsize_s(fd, size);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

char* mkdtemp(char* tmpl) {
  const size_t len = ::strlen(tmpl);
  if (len < 6) {
    errno = EINVAL;
    return nullptr;
  }
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    thread_local std::mt19937 gen(std::random_device{}());
    for (size_t i = len - 6; i < len; ++i) tmpl[i] = kChars[gen() % (sizeof kChars - 1)];
    if (::_mkdir(tmpl) == 0) return tmpl;
    // Only a name already taken is worth another draw; after 100 of them errno is still EEXIST.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
