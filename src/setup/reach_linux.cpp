// ReceiverOnThisComputer on Linux: the host's addresses against loopback and this computer's
// interfaces (getifaddrs), then the UDP sockets of this network namespace from /proc/net.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "setup/reach.h"
#include "setup/reach_address.h"

namespace tessaly::setup {

namespace {

// Whether every address host resolves to is loopback or one of this computer's interfaces';
// false when it resolves to none.
bool hostIsThisComputer(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  ifaddrs* interfaces = nullptr;  // read at the first address that is not loopback
  bool haveInterfaces = false;
  bool local = true;
  for (const addrinfo* ai = found; ai != nullptr && local; ai = ai->ai_next) {
    if (isLoopback(ai->ai_addr)) continue;
    if (!haveInterfaces && ::getifaddrs(&interfaces) != 0) {
      local = false;
      break;
    }
    haveInterfaces = true;
    bool own = false;
    for (const ifaddrs* i = interfaces; i != nullptr && !own; i = i->ifa_next) {
      own = i->ifa_addr != nullptr && sameAddress(i->ifa_addr, ai->ai_addr);
    }
    local = own;
  }
  if (haveInterfaces) ::freeifaddrs(interfaces);
  ::freeaddrinfo(found);
  return local;
}

}  // namespace

Receiver ReceiverOnThisComputer(const std::string& host, int port) {
  if (port < 1 || port > 65535 || !hostIsThisComputer(host)) return Receiver::kUnknown;
  bool read = false;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    const core::Result<std::string> text = core::ReadFile(table);
    if (!text) continue;  // no IPv6 on this computer, or no /proc
    const std::optional<bool> binds = udpTableBindsPort(*text, port);
    if (!binds) return Receiver::kUnknown;
    if (*binds) return Receiver::kBound;
    read = true;
  }
  return read ? Receiver::kNone : Receiver::kUnknown;
}

}  // namespace tessaly::setup
