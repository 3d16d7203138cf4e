// The OSC command link: one grandMA3 command line per OSC 1.0 message per UDP datagram.
// Nothing is ever received on this channel.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/env.h"
#include "core/result.h"

namespace tessaly::osc {

// The console's OSC destination.
struct Config {
  std::string Host = "127.0.0.1";  // host name or IP address of the console
  int Port = 8000;                 // UDP port of the console's OSC input
  std::string Address = "/cmd";    // OSC address of the console's command input
  // Why the settings cannot be used, naming the variable and its value; empty when they can.
  // A sender made from a configuration with a problem sends nothing and fails with it.
  std::string Problem = "";
};

// Reads MA3_OSC_HOST, MA3_OSC_PORT and MA3_OSC_ADDRESS from env. Values that mean "use the
// default" (core::SettingUnset: unset, empty, "null") give the defaults. A port that is not a
// decimal whole number from 1 to 65535 (blanks around it allowed), or an address that does not
// start with '/', is a Problem: the defaults stay in the other fields, but nothing is sent to them.
// Never fails.
Config LoadConfig(const core::Lookup& env = core::Getenv);

// The OSC 1.0 message for address with the one string argument text (type tags ",s"). Each OSC
// string is its bytes up to (not including) the first zero byte, then one to four zero bytes to
// a multiple of four. "/cmd" + "Clear" is 20 bytes.
std::string EncodeMessage(std::string_view address, std::string_view text);

struct Sockets;

// Sends command lines to one destination from one UDP socket (per address family), opened on the
// first send and kept: the console sees every datagram of a sender, and of its copies, which
// share the socket, come from one source port. A socket that fails a send is replaced by a new
// one. One Sender may be used from any number of threads.
class Sender {
 public:
  explicit Sender(Config cfg);

  // Sends command as one datagram to the configured address. Success means only that the
  // datagram left this machine. Fails with the platform's error when the port is outside
  // 1..65535 ("dial udp: invalid port -5"), the host does not resolve, the socket cannot be
  // opened or connected, or the write fails ("dial udp 127.0.0.1:8000: <reason>",
  // "write udp 127.0.0.1:8000: <reason>").
  core::Status Send(std::string_view command) const;

  // The destination as "<address> -> <host>:<port>", e.g. "/cmd -> 127.0.0.1:8000"; with a
  // configuration problem "nowhere (<problem>)".
  std::string Dest() const;

  const Config& config() const { return cfg_; }

 private:
  Config cfg_;
  std::shared_ptr<Sockets> sockets_;
};

// Makes the sender for cfg.
Sender NewSender(Config cfg);

}  // namespace tessaly::osc
