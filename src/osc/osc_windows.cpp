// Windows datagram sending through Winsock: getaddrinfo, one kept socket per address family.
// Winsock is started once per process, on the first send.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/win32.h"
#include "osc/send.h"

namespace tessaly::osc {
namespace {

// Winsock's error for a destination that cannot be reached at all: named a failure to dial.
bool isDialError(int err) {
  return err == WSAENETUNREACH || err == WSAEHOSTUNREACH || err == WSAEADDRNOTAVAIL ||
         err == WSAEACCES || err == WSAEAFNOSUPPORT;
}

core::Status startWinsock() {
  static const int rc = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return core::Fail(core::WinError("start Winsock", static_cast<unsigned long>(rc)));
  return {};
}

struct AddrInfoFree {
  void operator()(ADDRINFOW* ai) const { ::FreeAddrInfoW(ai); }
};

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

// A new datagram socket of family, not inherited by child processes. Winsock would otherwise
// fail the next send of a kept socket with WSAECONNRESET after a datagram met a closed port (a
// console not running yet): that report is turned off, as POSIX systems never give it for an
// unconnected socket.
SOCKET openSocket(int family) {
  const SOCKET s =
      ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) {
    BOOL report = FALSE;
    DWORD bytes = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr);
  }
  return s;
}

}  // namespace

struct Sockets {
  std::mutex mu;
  SOCKET v4 = INVALID_SOCKET;  // guarded by mu, as is v6
  SOCKET v6 = INVALID_SOCKET;

  Sockets() = default;
  Sockets(const Sockets&) = delete;
  Sockets& operator=(const Sockets&) = delete;
  ~Sockets() {
    for (SOCKET s : {v4, v6}) {
      if (s != INVALID_SOCKET) ::closesocket(s);
    }
  }
  SOCKET& of(int family) { return family == AF_INET ? v4 : v6; }
};

std::shared_ptr<Sockets> NewSockets() { return std::make_shared<Sockets>(); }

core::Status SendDatagram(Sockets& sockets, const std::string& host, int port,
                          const std::string& hostport, std::string_view msg) {
  if (auto st = startWinsock(); !st) return core::Fail(Wrap(st.error(), "dial udp " + hostport));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* raw = nullptr;
  const std::wstring whost = core::Widen(host);
  const int rc = ::GetAddrInfoW(host.empty() ? nullptr : whost.c_str(),
                                core::Widen(std::to_string(port)).c_str(), &hints, &raw);
  if (rc != 0) {
    return core::Fail("dial udp " + hostport + ": lookup " + host + ": " +
                      core::WinError("", static_cast<unsigned long>(rc)).Message().substr(2));
  }
  std::unique_ptr<ADDRINFOW, AddrInfoFree> list(raw);
  // IPv4 addresses first, as consoles listen on IPv4.
  std::vector<const ADDRINFOW*> dests;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ADDRINFOW* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
      if ((ai->ai_family == AF_INET) == (pass == 0)) dests.push_back(ai);
    }
  }
  std::lock_guard lock(sockets.mu);
  int lastErr = WSAEADDRNOTAVAIL;
  for (const ADDRINFOW* d : dests) {
    SOCKET& s = sockets.of(d->ai_family);
    bool fresh = false;
    bool opened = true;
    int n = -1;
    int err = 0;
    for (;;) {
      if (s == INVALID_SOCKET) {
        s = openSocket(d->ai_family);
        fresh = true;
        if (s == INVALID_SOCKET) {
          err = ::WSAGetLastError();
          opened = false;
          break;
        }
      }
      n = ::sendto(s, msg.data(), static_cast<int>(msg.size()), 0, d->ai_addr,
                   static_cast<int>(d->ai_addrlen));
      if (n >= 0 && static_cast<size_t>(n) == msg.size()) return {};
      err = n < 0 ? ::WSAGetLastError() : 0;
      ::closesocket(s);  // a socket that failed a send is never used again
      s = INVALID_SOCKET;
      if (fresh) break;
    }
    if (!opened) {  // no socket for this family: try the next address
      lastErr = err;
      continue;
    }
    if (n >= 0) return core::Fail("write udp " + hostport + ": short write");
    if (!isDialError(err)) {
      return core::Fail(core::WinError("write udp " + hostport, static_cast<unsigned long>(err)));
    }
    lastErr = err;  // this address cannot be reached: try the next
  }
  return core::Fail(core::WinError("dial udp " + hostport, static_cast<unsigned long>(lastErr)));
}

}  // namespace tessaly::osc
