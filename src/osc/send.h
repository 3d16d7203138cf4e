// Internal to osc: one datagram to host and port (osc_posix.cpp, osc_windows.cpp).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::osc {

// Sends msg as one datagram to the first address of host and port (1..65535) that can be
// reached, from a socket of its own that is closed before returning (no socket is connected:
// the address goes with the datagram). hostport is host:port for messages. Errors: "dial udp
// <hostport>: ..." when no address could be reached (a failed lookup: "dial udp <hostport>:
// lookup <host>: <reason>"), "write udp <hostport>: ..." when the datagram was refused or cut
// short.
[[nodiscard]] core::Status SendDatagram(const std::string& host, int port,
                                        const std::string& hostport, std::string_view msg);

}  // namespace tessaly::osc
