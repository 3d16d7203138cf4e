// Windows datagram sending through Winsock: getaddrinfo, one socket per datagram. Winsock is
// started once per process, on the first send.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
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

}  // namespace

core::Status SendDatagram(const std::string& host, int port, const std::string& hostport,
                          std::string_view msg) {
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
  int lastErr = WSAEADDRNOTAVAIL;
  for (const ADDRINFOW* d : dests) {
    const SOCKET s =
        ::WSASocketW(d->ai_family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      lastErr = ::WSAGetLastError();
      continue;
    }
    const int n = ::sendto(s, msg.data(), static_cast<int>(msg.size()), 0, d->ai_addr,
                           static_cast<int>(d->ai_addrlen));
    const int err = n < 0 ? ::WSAGetLastError() : 0;
    ::closesocket(s);
    if (n >= 0 && static_cast<size_t>(n) == msg.size()) return {};
    if (n >= 0) return core::Fail("write udp " + hostport + ": short write");
    if (!isDialError(err)) {
      return core::Fail(core::WinError("write udp " + hostport, static_cast<unsigned long>(err)));
    }
    lastErr = err;  // this address cannot be reached: try the next
  }
  return core::Fail(core::WinError("dial udp " + hostport, static_cast<unsigned long>(lastErr)));
}

}  // namespace tessaly::osc
