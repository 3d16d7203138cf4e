// Internal to osc: datagrams to host and port from sockets kept between sends (osc_posix.cpp,
// osc_windows.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::osc {

// The UDP sockets of one Sender and its copies: at most one per address family, opened on the
// first send to that family and kept, unconnected (the address goes with each datagram), so
// that every datagram leaves from one source port. A socket that fails a send is closed and
// replaced. Safe to use from any number of threads; closed when the last owner lets go.
struct Sockets;
std::shared_ptr<Sockets> NewSockets();

// Sends msg as one datagram to the first address of host and port (1..65535) that can be
// reached. When a socket kept from earlier sends fails, the datagram is tried once more from a
// new socket, so that a failure is only ever reported for what a new socket could not do.
// hostport is host:port for messages. Errors: "dial udp <hostport>: ..." when no address could
// be reached (a failed lookup: "dial udp <hostport>: lookup <host>: <reason>"), "write udp
// <hostport>: ..." when the datagram was refused or cut short.
[[nodiscard]] core::Status SendDatagram(Sockets& sockets, const std::string& host, int port,
                                        const std::string& hostport, std::string_view msg);

}  // namespace tessaly::osc
