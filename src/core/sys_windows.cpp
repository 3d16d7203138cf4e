#include "core/sys_windows.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>

int flock(int fd, int op) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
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
  const int err = errno;
  ::_lseeki64(fd, was, SEEK_SET);
  errno = err;
  return got;
}

int ftruncate(int fd, long long size) {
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
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
