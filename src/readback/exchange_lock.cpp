/*
 * Tries for the folder lock once, at construction, and keeps it in lock_ as long as the object
 * lives.
 */
#include "readback/exchange_lock.h"

namespace tessaly::readback {

ExchangeLock::ExchangeLock(const std::string& dir, std::chrono::steady_clock::time_point deadline) {
  core::Result<core::FolderLock> lock =
      core::FolderLock::Take(dir, {.deadline = deadline, .noFollow = false, .kind = "exchange"});
  if (lock) {
    lock_.emplace(std::move(*lock));
    held_ = true;
    return;
  }
  // Here lock_ stays empty, so a true held_ does not prove that a lock exists.
  held_ = !core::Is(lock.error(), core::ErrLockBusy);
}

}  // namespace tessaly::readback
