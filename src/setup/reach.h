// Whether anything on this computer can receive what the server sends to the console, decided
// before a datagram goes out, so that a write or a read to a console that is not running fails at
// once with the reason instead of reporting a send nobody received or waiting for an answer.
//
// Only a console host on this computer can be judged: a loopback address, a name that resolves
// to one, or an address of one of this computer's interfaces. For such a host the sockets bound
// on this computer are looked up (Linux: /proc/net/udp and /proc/net/udp6; Windows: the IP
// Helper's UDP tables, GetExtendedUdpTable); when none is bound to the console's UDP port, at any
// address, nothing here can receive. Anything else (another host, a name that does not resolve,
// a table that cannot be read, a system where no table is read) is not known and gives no answer:
// the caller sends as before.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::setup {

// What is known about a receiver on this computer for one destination.
enum class Receiver {
  kUnknown,  // the host is not this computer, or this system cannot tell
  kBound,    // a UDP socket of this computer is bound to the port
  kNone,     // the host is this computer and no UDP socket here is bound to the port
};

// Looks the destination up as the file comment says. Never fails; may resolve host by name.
Receiver ReceiverOnThisComputer(const std::string& host, int port);

// Why nothing can receive at host:port, as sentences for the user naming what to do; empty when
// ReceiverOnThisComputer is not kNone. It begins with what is known of grandMA3 onPC here: not
// installed (its library is missing, paths::MA3LibraryDir), not running, or, when a console
// process runs (MA3Running), without an OSC input on port.
std::string ConsoleUnreachable(const std::string& host, int port);

// ConsoleUnreachable for one destination that is asked before every batch and query. Reading the
// socket table costs a good part of a millisecond, so an answer other than kNone (a bound port,
// or a host that cannot be judged) is kept for `fresh` after the look-up: a console that quits
// meanwhile gets the datagrams as it did before this check. kNone is never kept: the next call
// looks again, so a console started meanwhile is reached at once. Safe from any thread.
class ReachCheck {
 public:
  ReachCheck(std::string host, int port,
             std::chrono::milliseconds fresh = std::chrono::milliseconds(1000))
      : host_(std::move(host)), port_(port), fresh_(fresh) {}

  // The text of ConsoleUnreachable, or empty.
  std::string Unreachable();

 private:
  const std::string host_;
  const int port_;
  const std::chrono::milliseconds fresh_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point keptUntil_{};  // guarded by mu_
};

// What is known of grandMA3 onPC on this computer when nothing listens on its port.
enum class ConsoleState { kNotInstalled, kNotRunning, kRunning };

// The text of ConsoleUnreachable for a receiver that is kNone. libraries names where the library
// was looked for (said when state is NotInstalled).
std::string unreachableText(const std::string& host, int port, ConsoleState state,
                            const std::string& libraries);

// Whether a table in the form of /proc/net/udp or /proc/net/udp6 (a header line, then one socket
// per line with its local address as <hex address>:<hex port>) holds a socket bound to port;
// nothing when the text is not in that form.
std::optional<bool> udpTableBindsPort(std::string_view table, int port);

}  // namespace tessaly::setup
