// Whether anything on this computer can receive at the console's destination: the socket table's
// reader as a table of cases, and on Linux the whole decision against real UDP sockets.
#include "setup/reach.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#elif defined(__linux__)
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tessaly::setup {
namespace {

// The reader needs this line to accept a text as a table: with the header alone the answer is
// false (no sockets), while a text without it gives nothing at all.
constexpr char kHeader[] =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode ref pointer drops\n";

TEST(UdpTableBindsPort, ReadsTheLocalPortOfEachSocket) {
  struct Case {
    const char* name;
    std::string table;
    int port;
    // Three outcomes: true when a socket is bound to the port, false when the table was read and
    // none is, and nullopt when the text cannot be read as a table. On Linux,
    // ReceiverOnThisComputer turns nullopt into kUnknown, so it must not collapse into false.
    std::optional<bool> want;
  };
  // Ports are hexadecimal after the colon: 1F40 is 8000 and DA6B is 55915. The remote port of both
  // rows is 0000, which lets the case for port 0 show that only the local column is read.
  const std::string v4 =
      std::string(kHeader) +
      "  273: 0100007F:1F40 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 "
      "41 2 0000000000000000 0\n"
      " 1201: 00000000:DA6B 00000000:0000 07 00000000:00000000 00:00000000 00000000  0 0 "
      "42 2 0000000000000000 0\n";
  const std::string v6 =
      std::string(kHeader) +
      "   13: 00000000000000000000000001000000:1f41 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000  1000 0 43 2 0000000000000000 0\n";
  // The malformed rows follow a valid header, so it is the row itself that makes the whole answer
  // nullopt; it is not skipped as if no socket were there.
  const Case cases[] = {
      {"bound to loopback", v4, 8000, true},
      {"bound to any address", v4, 55915, true},
      {"the remote port does not count", v4, 0, false},
      {"a port nobody binds", v4, 8001, false},
      {"IPv6, lower-case digits", v6, 8001, true},
      {"IPv6, another port", v6, 8000, false},
      {"the header alone: no sockets", kHeader, 8000, false},
      {"no header", "  1: 0100007F:1F40 00000000:0000 07\n", 8000, std::nullopt},
      {"empty", "", 8000, std::nullopt},
      {"a port that is not hexadecimal", std::string(kHeader) + "  1: 0100007F:1G40 0:0 07\n", 8000,
       std::nullopt},
      {"a line without its address", std::string(kHeader) + "  1:\n", 8000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(udpTableBindsPort(c.table, c.port), c.want) << c.name;
  }
}

TEST(UnreachableText, SaysWhatIsKnownOfTheConsoleAndWhatToDo) {
  struct Case {
    ConsoleState state;
    const char* begins;
    const char* todo;
  };
  const Case cases[] = {
      {ConsoleState::kNotInstalled,
       "grandMA3 onPC is not installed on this computer (its library was not found in /h/lib), "
       "and nothing on this computer listens on UDP port 8000",
       "Install grandMA3 onPC and start it with an OSC input on port 8000"},
      {ConsoleState::kNotRunning,
       "grandMA3 onPC is not running on this computer: nothing on this computer listens on UDP "
       "port 8000",
       "Start grandMA3 onPC with an OSC input on port 8000"},
      {ConsoleState::kRunning, "grandMA3 onPC runs, but it has no OSC input on port 8000: nothing",
       "add an OSC input on port 8000"},
  };
  for (const Case& c : cases) {
    // The state is passed in, so the wording is checked without a console installed or running.
    const std::string text = unreachableText("127.0.0.1", 8000, c.state, "/h/lib");
    EXPECT_TRUE(text.starts_with(c.begins)) << text;
    EXPECT_NE(text.find(c.todo), std::string::npos) << text;
  }
}

#if defined(__linux__) || defined(_WIN32)
#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { ::closesocket(s); }
// Winsock calls fail until WSAStartup has run, and Bound opens its socket before the code under
// test starts Winsock itself, so this initializer does it ahead of the tests.
const bool kWinsock = [] {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
#endif

// A UDP socket bound to 127.0.0.1 at port (0: a port the system chose); port 0 when it cannot be
// bound.
struct Bound {
  Socket fd = kNoSocket;
  int port = 0;
  explicit Bound(int at = 0) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(at));
    socklen_t len = sizeof a;
    // With port 0 the system picks the port at bind, so getsockname has to read it back into a. On
    // a failure port stays 0, which callers check, and the destructor still closes a socket that
    // was opened.
    if (fd == kNoSocket || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port = ntohs(a.sin_port);
  }
  // A copy would close the same descriptor a second time.
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  ~Bound() {
    if (fd != kNoSocket) closeSocket(fd);
  }
};

TEST(ReceiverOnThisComputer, LoopbackNamesAgainstRealSockets) {
  // The inner scope closes its socket at the brace, leaving the number of a port that was just
  // bindable and now has no socket from this test.
  int freed = 0;
  {
    Bound gone;
    ASSERT_NE(gone.port, 0);
    freed = gone.port;
  }
  Bound held;
  ASSERT_NE(held.port, 0);
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost"}) {
    EXPECT_EQ(ReceiverOnThisComputer(host, held.port), Receiver::kBound) << host;
    EXPECT_EQ(ReceiverOnThisComputer(host, freed), Receiver::kNone) << host;
    EXPECT_EQ(ConsoleUnreachable(host, held.port), "") << host;
    EXPECT_TRUE(ConsoleUnreachable(host, freed).starts_with("grandMA3 onPC ")) << host;
  }
  // Another computer (an address reserved for documentation): nothing is known.
  EXPECT_EQ(ReceiverOnThisComputer("198.51.100.7", freed), Receiver::kUnknown);
  // Text comes only with kNone; kUnknown gives an empty string just as kBound does, so a remote
  // console is not reported as unreachable.
  EXPECT_EQ(ConsoleUnreachable("198.51.100.7", freed), "");
}

// A bound port is trusted for the freshness given; a free one is looked up on every call.
TEST(ReachCheck, KeepsABoundPortForAWhileAndLooksAgainAfterNone) {
  // Held by pointer so that the socket can be closed in the middle of the test.
  auto bound = std::make_unique<Bound>();
  const int port = bound->port;
  ASSERT_NE(port, 0);
  ReachCheck kept("127.0.0.1", port, std::chrono::hours(1));
  ReachCheck fresh("127.0.0.1", port, std::chrono::milliseconds(0));
  // These first calls must come before the socket closes: they let kept store the bound answer
  // that it repeats below, while fresh, with a freshness of zero, looks again.
  EXPECT_EQ(kept.Unreachable(), "");
  EXPECT_EQ(fresh.Unreachable(), "");
  bound.reset();  // the console quits
  EXPECT_EQ(kept.Unreachable(), "");
  EXPECT_TRUE(fresh.Unreachable().starts_with("grandMA3 onPC "));
  ReachCheck later("127.0.0.1", port, std::chrono::hours(1));
  EXPECT_TRUE(later.Unreachable().starts_with("grandMA3 onPC "));
  // Binds the same port number again, so that the later object, which has just answered that
  // nothing listens, is asked about a changed state. If another process holds the port, again.port
  // is 0 and the test is skipped.
  const Bound again(port);
  if (again.port != port) GTEST_SKIP() << "port " << port << " was taken meanwhile";
  EXPECT_EQ(later.Unreachable(), "") << "None is not kept: the console that starts is seen";
}
#endif

#if defined(__linux__)

TEST(ReceiverOnThisComputer, AnAddressOfThisComputersInterfaces) {
  std::string own;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* i = list; i != nullptr && own.empty(); i = i->ifa_next) {
    // An interface may have no address, in which case ifa_addr is null.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    // A loopback address would be accepted before the interfaces are read, and the comparison with
    // them would go untested.
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    own = ::inet_ntop(AF_INET, &a, text, sizeof text);
  }
  ::freeifaddrs(list);
  // A machine or container with only loopback has nothing to test here.
  if (own.empty()) GTEST_SKIP() << "no IPv4 address besides loopback";
  int freed = 0;
  {
    Bound gone;
    freed = gone.port;
  }
  Bound held;  // bound to loopback: still a socket of this computer at that port
  ASSERT_NE(held.port, 0);
  EXPECT_EQ(ReceiverOnThisComputer(own, held.port), Receiver::kBound) << own;
  EXPECT_EQ(ReceiverOnThisComputer(own, freed), Receiver::kNone) << own;
}
#endif

}  // namespace
}  // namespace tessaly::setup
