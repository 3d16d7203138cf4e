// The lock that makes the bridges of different processes (the server and the application's
// connection test, or two servers) take turns with request.txt and response.json of one shared
// folder, held for one whole exchange.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/folder_lock.h"

namespace tessaly::readback {

class ExchangeLock {
 public:
  // Waits until the lock of the shared folder dir is ours or deadline passes (core::FolderLock of
  // kind "exchange"). When the lock itself cannot be made (the folder cannot be opened, no
  // mutex), held() is true without it: the exchange then reports its own errors.
  ExchangeLock(const std::string& dir, std::chrono::steady_clock::time_point deadline);

  // False only when deadline passed while another holder kept the lock.
  bool held() const { return held_; }

 private:
  std::optional<core::FolderLock> lock_;
  bool held_ = false;
};

}  // namespace tessaly::readback
