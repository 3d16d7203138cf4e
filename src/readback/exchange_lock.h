// The lock that makes the bridges of different processes (the server and the application's
// connection test, or two servers) take turns with request.txt and response.json of one shared
// folder, held for one whole exchange.
#pragma once

#include <chrono>
#include <string>

namespace tessaly::readback {

class ExchangeLock {
 public:
  // Waits until the lock of the shared folder dir is ours or deadline passes. POSIX: an exclusive
  // flock on the folder itself; nothing is created for it. Windows (a folder cannot be locked
  // there): a named mutex of the session, named after the folder's absolute path, ignoring case.
  // When the lock itself cannot be made (the folder cannot be opened, no mutex), held() is true
  // without it: the exchange then reports its own errors.
  ExchangeLock(const std::string& dir, std::chrono::steady_clock::time_point deadline);
  ~ExchangeLock();
  ExchangeLock(const ExchangeLock&) = delete;
  ExchangeLock& operator=(const ExchangeLock&) = delete;

  // False only when deadline passed while another holder kept the lock.
  bool held() const { return held_; }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the mutex
  bool owned_ = false;
#else
  int fd_ = -1;  // the folder
#endif
  bool held_ = false;
};

}  // namespace tessaly::readback
