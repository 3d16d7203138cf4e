// Linux file-change notifier: inotify on one directory, read by a thread that also waits on an
// eventfd through which Close asks it to end.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "readback/watch.h"

namespace tessaly::readback {
namespace {

// A file of the directory finished being written, or was moved in whole. Creation and each
// partial write are left out: the file is not complete then, and every append to the command log
// beside the answer would wake the reader several times. Readers poll as well, so no change is
// lost for good.
constexpr uint32_t kEventMask = IN_CLOSE_WRITE | IN_MOVED_TO;

class inotifyWatcher final : public Watcher {
 public:
  inotifyWatcher(int inotifyFd, int stopFd) : inotifyFd_(inotifyFd), stopFd_(stopFd) {}
  ~inotifyWatcher() override { Close(); }
  inotifyWatcher(const inotifyWatcher&) = delete;
  inotifyWatcher& operator=(const inotifyWatcher&) = delete;

  core::Status Add(const std::string& dir) override {
    if (inotifyFd_ < 0) return core::Fail("inotify_add_watch " + dir + ": watcher closed");
    if (::inotify_add_watch(inotifyFd_, dir.c_str(), kEventMask) < 0) {
      return core::Fail(core::ErrnoError("inotify_add_watch " + dir, errno));
    }
    return {};
  }

  void Start(Callback onEvent) override {
    if (inotifyFd_ < 0 || reader_.joinable()) return;
    reader_ = std::thread([this, cb = std::move(onEvent)] { readLoop(cb); });
  }

  void Close() override {
    if (inotifyFd_ < 0) return;
    if (reader_.joinable()) {
      const uint64_t one = 1;
      ssize_t n;
      do {
        n = ::write(stopFd_, &one, sizeof one);
      } while (n < 0 && errno == EINTR);
      reader_.join();
    }
    ::close(inotifyFd_);
    ::close(stopFd_);
    inotifyFd_ = -1;
    stopFd_ = -1;
  }

 private:
  // Runs on reader_ until stopFd_ is signalled or the inotify descriptor fails for good.
  void readLoop(const Callback& cb) {
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->len == 0) continue;  // events of the directory itself, queue overflow
        cb(std::string_view(ev->name, ::strnlen(ev->name, ev->len)));
      }
    }
  }

  int inotifyFd_;
  int stopFd_;
  std::thread reader_;
};

}  // namespace

core::Result<std::unique_ptr<Watcher>> NewWatcher() {
  const int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return core::Fail(core::ErrnoError("inotify_init1", errno));
  const int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (efd < 0) {
    const int err = errno;
    ::close(ifd);
    return core::Fail(core::ErrnoError("eventfd", err));
  }
  return std::make_unique<inotifyWatcher>(ifd, efd);
}

}  // namespace tessaly::readback
