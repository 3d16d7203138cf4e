#include "osc/osc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/integer.h"
#include "core/text.h"

namespace tessaly::osc {
namespace {

constexpr int kDefaultPort = 8000;

// Appends s as an OSC string: bytes up to the first zero byte, then 1..4 zero bytes so the
// total length stays a multiple of four. Cutting at any zero byte keeps the datagram well-formed:
// a receiver reads an OSC string only up to its first zero byte anyway.
void appendOSCString(std::string& out, std::string_view s) {
  if (size_t nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  out.append(s);
  out.append(4 - s.size() % 4, '\0');
}

// host:port, with an IPv6 literal in brackets.
std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) {
    return "[" + host + "]:" + std::to_string(port);
  }
  return host + ":" + std::to_string(port);
}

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
    const std::string reason = rc == EAI_SYSTEM ? std::string(strerror_r(errno, buf, sizeof buf))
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

// Sends msg as one datagram to the first address of host and port that can be reached, from a
// socket of its own that is closed before returning (no socket is connected: the address goes
// with the datagram). Errors: "dial udp ..." when no address could be reached, "write udp ..."
// when the datagram was refused or cut short.
core::Status sendTo(const std::string& host, int port, std::string_view msg) {
  if (port < 1 || port > 65535) {
    return core::Fail("dial udp: invalid port " + std::to_string(port));
  }
  const std::string hostport = joinHostPort(host, port);
  auto dests = resolve(host, port, hostport);
  if (!dests) return std::unexpected(std::move(dests.error()));
  int lastErr = EADDRNOTAVAIL;
  for (const Dest& d : *dests) {
    const int fd = ::socket(d.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    ssize_t n;
    do {
      n = ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&d.addr),
                   d.len);
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    ::close(fd);
    if (n >= 0 && static_cast<size_t>(n) == msg.size()) return {};
    if (n >= 0) return core::Fail("write udp " + hostport + ": short write");
    if (!isDialError(err)) return core::Fail(core::ErrnoError("write udp " + hostport, err));
    lastErr = err;  // this address cannot be reached: try the next
  }
  return core::Fail(core::ErrnoError("dial udp " + hostport, lastErr));
}

}  // namespace

Config LoadConfig() {
  Config cfg;
  if (std::string host = core::Getenv("MA3_OSC_HOST"); !host.empty()) cfg.Host = std::move(host);
  const std::string rawPort = core::Getenv("MA3_OSC_PORT");
  std::string_view port = rawPort;
  while (!port.empty() && (port.front() == ' ' || port.front() == '\t')) port.remove_prefix(1);
  while (!port.empty() && (port.back() == ' ' || port.back() == '\t')) port.remove_suffix(1);
  const std::optional<int64_t> n = core::ParseInt(port);
  if (port.empty()) {
    cfg.Port = kDefaultPort;
  } else if (n && *n >= 1 && *n <= 65535) {
    cfg.Port = static_cast<int>(*n);
  } else {
    cfg.Problem = "MA3_OSC_PORT is " + core::Quote(rawPort) +
                  ", not a port number from 1 to 65535; set it to the port of the console's OSC "
                  "input and restart the server";
  }
  if (std::string addr = core::Getenv("MA3_OSC_ADDRESS"); !addr.empty()) {
    if (addr.front() != '/' && cfg.Problem.empty()) {
      cfg.Problem = "MA3_OSC_ADDRESS is " + core::Quote(addr) +
                    ", not an OSC address (it must start with \"/\", e.g. /cmd); correct it and "
                    "restart the server";
    }
    cfg.Address = std::move(addr);
  }
  return cfg;
}

std::string EncodeMessage(std::string_view address, std::string_view text) {
  std::string out;
  out.reserve(address.size() + text.size() + 12);
  appendOSCString(out, address);
  appendOSCString(out, ",s");
  appendOSCString(out, text);
  return out;
}

Sender::Sender(Config cfg) : cfg_(std::move(cfg)) {}

core::Status Sender::Send(std::string_view command) const {
  if (!cfg_.Problem.empty()) return core::Fail(cfg_.Problem);
  return sendTo(cfg_.Host, cfg_.Port, EncodeMessage(cfg_.Address, command));
}

std::string Sender::Dest() const {
  if (!cfg_.Problem.empty()) return "nowhere (" + cfg_.Problem + ")";
  return cfg_.Address + " -> " + cfg_.Host + ":" + std::to_string(cfg_.Port);
}

Sender NewSender(Config cfg) { return Sender(std::move(cfg)); }

}  // namespace tessaly::osc
