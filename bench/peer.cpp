/*
 * Answers UDP datagrams on loopback by writing files, from one background thread. The constructor
 * opens the socket and an eventfd before it starts the thread, and the destructor signals the
 * eventfd to end it. In between, run() blocks in poll, and each datagram it receives leads to one
 * file written under dir_ or one more count in failures_, the atomic that other threads may read
 * meanwhile.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tessaly::bench {

// Writes data to path in place, as the console plugin does (create or truncate, write, close).
bool writeInPlace(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // close comes first in the expression so that the descriptor is released even after a short or
  // failed write, which still returns false.
  return ::close(fd) == 0 && ok;
}

// The whole file, or nullopt.
std::optional<std::string> readSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return out;
}

// A loopback UDP socket bound to a free port; -1 on failure.
int boundSocket(int* port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // The port stays zero, so bind picks a free one and getsockname reads it back into a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

InstantPeer::InstantPeer(std::string dir, Mode mode) : dir_(std::move(dir)), mode_(mode) {
  sock_ = boundSocket(&port_);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (sock_ >= 0 && stop_ >= 0) thread_ = std::thread([this] { run(); });
}

// The join precedes the closes, so run() never polls a closed descriptor.
InstantPeer::~InstantPeer() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (sock_ >= 0) ::close(sock_);
  if (stop_ >= 0) ::close(stop_);
}

void InstantPeer::run() {
  char buf[2048];
  for (;;) {
    pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a stop wins over datagrams still queued.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
    if (n < 0) continue;
    if (mode_ == Bare) {
      if (!writeInPlace(dir_ + "/answer.txt", std::string(buf, static_cast<size_t>(n))))
        ++failures_;
      continue;
    }
    const std::optional<std::string> request = readSmall(dir_ + "/request.txt");
    if (!request) {
      ++failures_;
      continue;
    }
    // The id is the first line: "42\nping" gives "42". Without a newline, find returns npos and
    // the whole text is the id.
    const std::string id = request->substr(0, request->find('\n'));
    const std::string answer =
        R"({"data":{"fingerprint":"dev","phase":2,"plugin":"Tessaly","pong":true},"id":")" + id +
        R"(","ok":true})";
    if (!writeInPlace(dir_ + "/response.json", answer)) ++failures_;
  }
}

}  // namespace tessaly::bench
