// ReceiverOnThisComputer on Windows: the host's addresses against loopback and this computer's
// adapters (GetAdaptersAddresses), then the UDP sockets of this computer from the IP Helper's
// table (GetExtendedUdpTable, IPv4 and IPv6). A call that fails leaves the answer not known.
// <winsock2.h> first: <windows.h>, which the others include, would bring the old Winsock.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/win32.h"
#include "setup/reach.h"
#include "setup/reach_address.h"

namespace tessaly::setup {

namespace {

bool winsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The unicast addresses of this computer's adapters, in the buffer GetAdaptersAddresses filled;
// nothing when the call fails.
std::optional<std::vector<unsigned char>> adapterAddresses() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                          GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<unsigned char> buffer(size);
    const ULONG rc = ::GetAdaptersAddresses(
        AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc == ERROR_SUCCESS) return buffer;
    if (rc == ERROR_NO_DATA) return std::vector<unsigned char>{};
    if (rc != ERROR_BUFFER_OVERFLOW) return std::nullopt;
  }
  return std::nullopt;
}

bool adaptersHold(const std::vector<unsigned char>& buffer, const sockaddr* address) {
  if (buffer.empty()) return false;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = adapter->FirstUnicastAddress; u != nullptr;
         u = u->Next) {
      if (u->Address.lpSockaddr != nullptr && sameAddress(u->Address.lpSockaddr, address)) {
        return true;
      }
    }
  }
  return false;
}

struct AddrInfoFree {
  void operator()(ADDRINFOW* ai) const { ::FreeAddrInfoW(ai); }
};

// Whether every address host resolves to is loopback or one of this computer's adapters'; false
// when it resolves to none.
bool hostIsThisComputer(const std::string& host) {
  if (!winsockStarted()) return false;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* raw = nullptr;
  if (::GetAddrInfoW(core::Widen(host).c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr) {
    return false;
  }
  const std::unique_ptr<ADDRINFOW, AddrInfoFree> found(raw);
  std::optional<std::vector<unsigned char>> adapters;  // read at the first address not loopback
  for (const ADDRINFOW* ai = found.get(); ai != nullptr; ai = ai->ai_next) {
    if (isLoopback(ai->ai_addr)) continue;
    if (!adapters) {
      adapters = adapterAddresses();
      if (!adapters) return false;
    }
    if (!adaptersHold(*adapters, ai->ai_addr)) return false;
  }
  return true;
}

// Whether a UDP socket of family (AF_INET or AF_INET6) is bound to port: nothing when the table
// cannot be read, false when this computer has no such family.
std::optional<bool> tableBindsPort(ULONG family, int port) {
  DWORD size = 0;
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD rc = ::GetExtendedUdpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                           family, UDP_TABLE_BASIC, 0);
    if (rc == ERROR_NOT_SUPPORTED && family == AF_INET6) return false;  // no IPv6 here
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buffer.assign(size + 64 * sizeof(MIB_UDP6ROW), 0);  // room for sockets bound meanwhile
      size = static_cast<DWORD>(buffer.size());
      continue;
    }
    if (rc != NO_ERROR || buffer.empty()) return std::nullopt;
    const auto want = htons(static_cast<u_short>(port));
    if (family == AF_INET) {
      const auto* table = reinterpret_cast<const MIB_UDPTABLE*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (static_cast<u_short>(table->table[i].dwLocalPort) == want) return true;
      }
    } else {
      const auto* table = reinterpret_cast<const MIB_UDP6TABLE*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (static_cast<u_short>(table->table[i].dwLocalPort) == want) return true;
      }
    }
    return false;
  }
  return std::nullopt;
}

}  // namespace

Receiver ReceiverOnThisComputer(const std::string& host, int port) {
  if (port < 1 || port > 65535 || !hostIsThisComputer(host)) return Receiver::kUnknown;
  for (const ULONG family : {ULONG{AF_INET}, ULONG{AF_INET6}}) {
    const std::optional<bool> binds = tableBindsPort(family, port);
    if (!binds) return Receiver::kUnknown;
    if (*binds) return Receiver::kBound;
  }
  return Receiver::kNone;
}

}  // namespace tessaly::setup
