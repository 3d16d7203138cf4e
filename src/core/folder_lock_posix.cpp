/*
 * Locks a folder through flock on its own descriptor: Take opens and locks it, and release,
 * reached from the destructor and from move assignment, closes it. A failed Take also closes it,
 * as the local lock is destroyed.
 */
#include <cerrno>
#include <thread>

#include "core/folder_lock.h"
#include "core/sys.h"

namespace tessaly::core {

const Error ErrLockBusy("another process holds it", "lock busy");

Result<FolderLock> FolderLock::Take(const std::string& dir, const Options& opts) {
  FolderLock lock;
  lock.fd_ =
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (opts.noFollow ? O_NOFOLLOW : 0));
  if (lock.fd_ < 0) return Fail(ErrnoError("open " + dir, errno));
  // Without a deadline flock itself blocks; with one it fails at once with EWOULDBLOCK, and the
  // loop retries every 5 ms.
  const int how = LOCK_EX | (opts.deadline ? LOCK_NB : 0);
  for (;;) {
    if (::flock(lock.fd_, how) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || !opts.deadline) return Fail(ErrnoError("lock " + dir, errno));
    if (std::chrono::steady_clock::now() >= *opts.deadline)
      return Fail(Wrap(ErrLockBusy, "lock " + dir));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets go of the flock
  fd_ = -1;
}

}  // namespace tessaly::core
