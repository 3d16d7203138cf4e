/*
 * Turns a look-up by ReceiverOnThisComputer into an empty string or a text for the user, and
 * separately parses UDP socket table text. ConsoleUnreachable and ReachCheck::Unreachable both
 * hand a kNone result to noneText, which picks the ConsoleState that unreachableText puts into
 * words. ReachCheck adds a time window, kept under its mutex, during which the look-up is skipped.
 * udpTableBindsPort works on its arguments alone.
 */
#include "setup/reach.h"

#include "paths/paths.h"
#include "setup/steps.h"

namespace tessaly::setup {

std::string unreachableText(const std::string& host, int port, ConsoleState state,
                            const std::string& libraries) {
  const std::string p = std::to_string(port);
  const std::string fact = "nothing on this computer listens on UDP port " + p +
                           ", where Tessaly sends its command lines (MA3_OSC_HOST " + host +
                           " is this computer)";
  const std::string input = "an OSC input on port " + p + " with \"Receive Command\" on";
  switch (state) {
    case ConsoleState::kNotInstalled:
      return "grandMA3 onPC is not installed on this computer (its library was not found in " +
             libraries + "), and " + fact + ". Install grandMA3 onPC and start it with " + input +
             ", then try again.";
    case ConsoleState::kRunning:
      return "grandMA3 onPC runs, but it has no OSC input on port " + p + ": " + fact +
             ". In grandMA3 onPC, Menu \u2192 In & Out \u2192 OSC, add " + input +
             " (or set MA3_OSC_PORT to the port of its input), then try again.";
    // Leaves the switch for the return below it, so a value outside the enumerators also yields a
    // text.
    case ConsoleState::kNotRunning:
      break;
  }
  return "grandMA3 onPC is not running on this computer: " + fact + ". Start grandMA3 onPC with " +
         input + ", then try again.";
}

namespace {

// ConsoleUnreachable's text once the receiver is known to be None.
std::string noneText(const std::string& host, int port) {
  // The library is tested first: when it is missing, MA3Running is not called and the state is
  // kNotInstalled even if a console process runs.
  const ConsoleState state = !paths::MA3LibraryDir() ? ConsoleState::kNotInstalled
                             : MA3Running()          ? ConsoleState::kRunning
                                                     : ConsoleState::kNotRunning;
  return unreachableText(host, port, state, paths::LibraryCandidatesText());
}

}  // namespace

std::string ConsoleUnreachable(const std::string& host, int port) {
  if (ReceiverOnThisComputer(host, port) != Receiver::kNone) return {};
  return noneText(host, port);
}

std::string ReachCheck::Unreachable() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (now < keptUntil_) return {};
  }
  // The look-up runs without the mutex, so a slow name resolution does not hold up other callers;
  // several threads may look up at once. The window stored afterwards counts from before the
  // look-up.
  if (ReceiverOnThisComputer(host_, port_) == Receiver::kNone) return noneText(host_, port_);
  std::lock_guard lock(mu_);
  keptUntil_ = now + fresh_;
  return {};
}

std::optional<bool> udpTableBindsPort(std::string_view table, int port) {
  const size_t headerEnd = table.find('\n');
  // Empty or foreign text gives nullopt here, so it is not mistaken for a table without sockets; a
  // header alone gives false.
  if (headerEnd == std::string_view::npos ||
      table.substr(0, headerEnd).find("local_address") == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = table.substr(headerEnd + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line feed must empty rest, since npos + 1 wraps to 0 and the loop
    // would never end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // "  12: 0100007F:1F40 00000000:0000 07 ...": the second field is the local address.
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    const size_t gap = line.find(' ', first);
    if (gap == std::string_view::npos) return std::nullopt;
    const size_t start = line.find_first_not_of(' ', gap);
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view local = line.substr(start, line.find(' ', start) - start);
    const size_t colon = local.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == local.size()) return std::nullopt;
    int bound = 0;
    for (char c : local.substr(colon + 1)) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
      // Testing bound before it is multiplied keeps it below 2^20, so a long digit string cannot
      // overflow int. "1F40" goes 1, 31, 500, 8000.
      if (digit < 0 || bound > 0xFFFF) return std::nullopt;
      bound = bound * 16 + digit;
    }
    // The first match ends the scan, so a malformed line gives nullopt only when it comes before a
    // match.
    if (bound == port) return true;
  }
  return false;
}

}  // namespace tessaly::setup
