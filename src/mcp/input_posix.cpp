// POSIX: poll on the input and the stop descriptor together.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mcp/input.h"

namespace tessaly::mcp {

core::Result<size_t> ReadInput(int inFd, int stopFd, char* buf, size_t size) {
  for (;;) {
    pollfd fds[2] = {{inFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int nfds = stopFd >= 0 ? 2 : 1;
    if (::poll(fds, nfds, -1) < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::ErrnoError("poll", errno));
    }
    // The stop descriptor is looked at before the input, so when both are ready the stop wins and
    // the input stays unread. POLLHUP counts as well: a writer that closed without leaving a note
    // makes read return 0, and the cause becomes "stopped".
    if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char why[128] = {0};
      ssize_t n = ::read(stopFd, why, sizeof why - 1);
      std::string cause = n > 0 ? std::string(why, static_cast<size_t>(n)) : "stopped";
      return core::Fail(cause);
    }
    // POLLHUP and POLLERR go on to read, which turns them into leftover bytes, a 0 for end of
    // input, or an errno to report.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(inFd, buf, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return core::Fail(core::ErrnoError("read standard input", errno));
    }
    return static_cast<size_t>(n);
  }
}

}  // namespace tessaly::mcp
