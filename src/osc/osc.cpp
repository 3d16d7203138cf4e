#include "osc/osc.h"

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
#include "osc/send.h"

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

// Sends msg as one datagram to the first address of host and port that can be reached, from
// one of sockets (see SendDatagram). Errors: "dial udp ..." when no address could be reached,
// "write udp ..." when the datagram was refused or cut short.
core::Status sendTo(Sockets& sockets, const std::string& host, int port, std::string_view msg) {
  if (port < 1 || port > 65535) {
    return core::Fail("dial udp: invalid port " + std::to_string(port));
  }
  const std::string hostport = joinHostPort(host, port);
  return SendDatagram(sockets, host, port, hostport, msg);
}

}  // namespace

Config LoadConfig(const core::Lookup& env) {
  Config cfg;
  if (std::string host = core::SettingText(env("MA3_OSC_HOST")); !host.empty()) {
    cfg.Host = std::move(host);
  }
  const std::string rawPort = env("MA3_OSC_PORT");
  std::string_view port = rawPort;
  while (!port.empty() && (port.front() == ' ' || port.front() == '\t')) port.remove_prefix(1);
  while (!port.empty() && (port.back() == ' ' || port.back() == '\t')) port.remove_suffix(1);
  const std::optional<int64_t> n = core::ParseInt(port);
  if (core::SettingUnset(port)) {
    cfg.Port = kDefaultPort;
  } else if (n && *n >= 1 && *n <= 65535) {
    cfg.Port = static_cast<int>(*n);
  } else {
    cfg.Problem = "MA3_OSC_PORT is " + core::Quote(rawPort) +
                  ", not a port number from 1 to 65535; set it to the port of the console's OSC "
                  "input and restart the server";
  }
  if (std::string addr = core::SettingText(env("MA3_OSC_ADDRESS")); !addr.empty()) {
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

Sender::Sender(Config cfg) : cfg_(std::move(cfg)), sockets_(NewSockets()) {}

core::Status Sender::Send(std::string_view command) const {
  if (!cfg_.Problem.empty()) return core::Fail(cfg_.Problem);
  return sendTo(*sockets_, cfg_.Host, cfg_.Port, EncodeMessage(cfg_.Address, command));
}

std::string Sender::Dest() const {
  if (!cfg_.Problem.empty()) return "nowhere (" + cfg_.Problem + ")";
  return cfg_.Address + " -> " + cfg_.Host + ":" + std::to_string(cfg_.Port);
}

Sender NewSender(Config cfg) { return Sender(std::move(cfg)); }

}  // namespace tessaly::osc
