// An exclusive lock on a folder between processes of this user, held while the object lives.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tessaly::core {

// The cause when another holder kept the lock past the deadline; find it with Is().
extern const Error ErrLockBusy;

class FolderLock {
 public:
  struct Options {
    // How long another holder is waited for: none waits as long as it takes; a time point that
    // has passed tries once.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
    // POSIX: a symbolic link at the folder's name fails the open instead of being followed.
    bool noFollow = false;
    // Windows, where a folder cannot be locked: a named mutex of the session stands in,
    // "Local\tessaly-<kind>-<16 hex digits: FNV-1a of the folder's absolute path, lower case,
    // '/' separators>", one name per folder however it is spelled. Programs that lock one folder
    // for one purpose use one kind.
    std::string_view kind = "folder";
  };

  // Takes the lock of folder dir. POSIX: an exclusive flock on the folder itself (nothing is
  // created for it). Fails with "open <dir>: <cause>" when the folder cannot be opened, "lock
  // <dir>: <cause>" when the lock cannot be taken, and "lock <dir>: another process holds it"
  // (ErrLockBusy) when the deadline passes first.
  static Result<FolderLock> Take(const std::string& dir, const Options& opts);

  FolderLock(FolderLock&& other) noexcept { take(other); }
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Lets go of the lock.
  ~FolderLock();

  // POSIX: the locked folder's open descriptor, for checks on the folder itself. Windows: -1.
  int fd() const { return fd_; }

 private:
  FolderLock() = default;
  // Lets go of what this object holds (per platform).
  void release();
  // Takes over what other holds, leaving it empty.
  void take(FolderLock& other) noexcept {
    fd_ = std::exchange(other.fd_, -1);
    mutex_ = std::exchange(other.mutex_, nullptr);
    ownsMutex_ = std::exchange(other.ownsMutex_, false);
  }

  int fd_ = -1;             // POSIX: the folder
  void* mutex_ = nullptr;   // Windows: the mutex
  bool ownsMutex_ = false;  // Windows: the mutex is ours to release
};

}  // namespace tessaly::core
