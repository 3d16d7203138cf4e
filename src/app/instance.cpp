/*
 * Uses a Unix-domain socket as a doorbell: a successful connection is the whole message, and no
 * bytes are read or written. A launch derives the path, tries to connect, and listens there itself
 * only when that fails. The order matters, because Listen unlinks a socket file already at the
 * path and would cut off a live instance that had not been asked first.
 */
#include "app/instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "core/env.h"

namespace tessaly::app {
namespace {

// A sockaddr_un for path; false when the path does not fit.
bool address(const std::string& path, sockaddr_un* a) {
  *a = sockaddr_un{};
  a->sun_family = AF_UNIX;
  // The terminating null must fit too, so an equal length is refused: where sun_path has 108
  // bytes, as on Linux, 107 is the longest path.
  if (path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A stream socket closed on exec; -1 on failure.
int newSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

std::string InstanceSocketPath() {
  const QByteArray key = QByteArray::fromStdString(core::Getenv("HOME")) + ":" +
                         QByteArray::number(static_cast<qulonglong>(::getuid()));
  // Always 28 characters (12 of prefix, 16 hex digits), however long HOME is, which leaves room
  // for the directory in sun_path.
  const std::string name =
      "tessaly-app-" +
      QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16).toStdString();
  std::string dir = core::Getenv("XDG_RUNTIME_DIR");
  if (dir.empty()) dir = core::Getenv("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return dir + "/" + name;
}

bool AskRunningInstance(const std::string& path) {
  sockaddr_un a;
  if (!address(path, &a)) return false;
  const int fd = newSocket();
  if (fd < 0) return false;
  // Being accepted is the request: nothing is written, so a peer that closes early cannot
  // raise SIGPIPE here.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

InstanceServer::~InstanceServer() {
  // fd_ is set only once listening has succeeded, so after a failed Listen nothing is unlinked
  // here.
  if (fd_ < 0) return;
  delete notifier_;
  ::close(fd_);
  ::unlink(path_.c_str());
}

core::Status InstanceServer::Listen(const std::string& path, std::function<void()> onShow) {
  sockaddr_un a;
  if (!address(path, &a)) return core::Fail("instance socket path too long: " + path);
  const int fd = newSocket();
  if (fd < 0) return core::Fail(core::ErrnoError("instance socket", errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);  // accept until none is waiting
  struct stat st;
  // lstat does not follow a symbolic link, and anything but a socket is left in place; bind then
  // fails with EADDRINUSE.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  const mode_t old = ::umask(0077);  // the socket file: this user only
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int bindErr = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 4) != 0) {
    const int err = bound != 0 ? bindErr : errno;
    ::close(fd);
    return core::Fail(core::ErrnoError("listen at " + path, err));
  }
  fd_ = fd;
  path_ = path;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this, onShow = std::move(onShow)] {
    // Drains the queue, running onShow once per waiting launch; the non-blocking accept ends the
    // loop with -1.
    for (int peer; (peer = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      ::close(peer);
      onShow();
    }
  });
  return {};
}

}  // namespace tessaly::app
