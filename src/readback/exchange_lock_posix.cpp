#include <cerrno>
#include <thread>

#include "core/sys.h"
#include "readback/exchange_lock.h"

namespace tessaly::readback {

ExchangeLock::ExchangeLock(const std::string& dir, std::chrono::steady_clock::time_point deadline) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    held_ = true;  // a directory that cannot be opened is reported by the exchange itself
    return;
  }
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
      held_ = true;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ExchangeLock::~ExchangeLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tessaly::readback
