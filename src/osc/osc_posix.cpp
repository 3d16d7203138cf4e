// POSIX datagram sending: getaddrinfo, one kept socket per address family.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "osc/send.h"

namespace tessaly::osc {
namespace {

// strerror_r in its two forms: XSI (macOS) returns a status, GNU (glibc) the text.
[[maybe_unused]] const char* errText(int ret, const char* buf) {
  return ret == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char* errText(const char* ret, const char*) { return ret; }

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// Errors a send reports for a destination that cannot be reached at all: what connecting the
// socket would have reported, so they are named as failures to dial.
bool isDialError(int err) {
  return err == ENETUNREACH || err == EHOSTUNREACH || err == EADDRNOTAVAIL || err == EACCES ||
         err == EAFNOSUPPORT;
}

// One address a datagram may go to.
struct Dest {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_UNSPEC;
};

// The addresses of host and port, IPv4 ones first, as consoles listen on IPv4. An IPv4 literal is
// taken as it stands, without the resolver. On failure, the "dial udp ..." lookup error.
core::Result<std::vector<Dest>> resolve(const std::string& host, int port,
                                        const std::string& hostport) {
  std::vector<Dest> out;
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    Dest& d = out.emplace_back();
    std::memcpy(&d.addr, &v4, sizeof v4);
    d.len = sizeof v4;
    d.family = AF_INET;
    return out;
  }
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &raw);
  if (rc != 0) {
    char buf[256];
    const std::string reason = rc == EAI_SYSTEM
                                   ? std::string(errText(strerror_r(errno, buf, sizeof buf), buf))
                                   : std::string(gai_strerror(rc));
    return core::Fail("dial udp " + hostport + ": lookup " + host + ": " + reason);
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  for (int pass = 0; pass < 2; ++pass) {
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
      if ((ai->ai_family == AF_INET) != (pass == 0) || ai->ai_addrlen > sizeof(sockaddr_storage)) {
        continue;
      }
      Dest& d = out.emplace_back();
      std::memcpy(&d.addr, ai->ai_addr, ai->ai_addrlen);
      d.len = ai->ai_addrlen;
      d.family = ai->ai_family;
    }
  }
  return out;
}

// A new datagram socket of family that is not inherited by child processes and raises no
// SIGPIPE; -1 with errno set on failure.
int openSocket(int family) {
#ifdef SOCK_CLOEXEC
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
#else  // macOS has no SOCK_CLOEXEC: the flag is set right after
  const int fd = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE  // macOS has no MSG_NOSIGNAL: the socket is told instead
  if (fd >= 0) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
#endif
  return fd;
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

ssize_t sendOnce(int fd, std::string_view msg, const Dest& d) {
  ssize_t n;
  do {
    n = ::sendto(fd, msg.data(), msg.size(), kSendFlags, reinterpret_cast<const sockaddr*>(&d.addr),
                 d.len);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

struct Sockets {
  std::mutex mu;
  int v4 = -1;  // guarded by mu, as is v6
  int v6 = -1;

  Sockets() = default;
  Sockets(const Sockets&) = delete;
  Sockets& operator=(const Sockets&) = delete;
  ~Sockets() {
    for (int fd : {v4, v6}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int& of(int family) { return family == AF_INET ? v4 : v6; }
};

std::shared_ptr<Sockets> NewSockets() { return std::make_shared<Sockets>(); }

core::Status SendDatagram(Sockets& sockets, const std::string& host, int port,
                          const std::string& hostport, std::string_view msg) {
  auto dests = resolve(host, port, hostport);
  if (!dests) return std::unexpected(std::move(dests.error()));
  std::lock_guard lock(sockets.mu);
  int lastErr = EADDRNOTAVAIL;
  for (const Dest& d : *dests) {
    int& fd = sockets.of(d.family);
    bool fresh = false;
    bool opened = true;
    ssize_t n = -1;
    int err = 0;
    for (;;) {
      if (fd < 0) {
        fd = openSocket(d.family);
        fresh = true;
        if (fd < 0) {
          err = errno;
          opened = false;
          break;
        }
      }
      n = sendOnce(fd, msg, d);
      if (n >= 0 && static_cast<size_t>(n) == msg.size()) return {};
      err = n < 0 ? errno : 0;
      ::close(fd);  // a socket that failed a send is never used again
      fd = -1;
      if (fresh) break;
    }
    if (!opened) {  // no socket for this family: try the next address
      lastErr = err;
      continue;
    }
    if (n >= 0) return core::Fail("write udp " + hostport + ": short write");
    if (!isDialError(err)) return core::Fail(core::ErrnoError("write udp " + hostport, err));
    lastErr = err;  // this address cannot be reached: try the next
  }
  return core::Fail(core::ErrnoError("dial udp " + hostport, lastErr));
}

}  // namespace tessaly::osc
