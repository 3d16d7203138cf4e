/*
 * Sends real datagrams from a Sender to a UDP socket on the loopback interface and checks them
 * byte for byte, and through liblo as an independent OSC decoder. LoopbackPeer supplies the
 * receiving end and remembers the source port of the last datagram, which the socket tests compare
 * between sends. Those tests also search the process's own descriptor table for the socket a
 * Sender keeps, as it has no accessor. The LoadConfig tests run on a lookup built from given
 * values, so the real environment plays no part.
 */
#include "osc/osc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessaly::osc {
namespace {

using namespace std::string_literals;

// A UDP socket bound to a free loopback port that hands back each datagram's exact bytes.
class LoopbackPeer {
 public:
  // Binds to port 0 so that the kernel picks a free port, then reads the choice back with
  // getsockname; port_ means nothing before that.
  LoopbackPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Asks for 4 << 20 = 4194304 bytes of queue, because a test may send many datagrams before it
    // reads the first. The kernel may grant less.
    int buf = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPeer() { ::close(fd_); }
  // A copy would hold the same descriptor and close it a second time, so copying is ruled out.
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  // The source port of the datagram Receive returned last.
  int lastSourcePort() const { return lastSourcePort_; }

  // The next datagram, or nothing when none arrives within the bound (a failure guard only).
  std::optional<std::string> Receive(int bound_ms = 2000) {
    // poll gives 1 when the socket is readable, 0 on timeout and -1 on error; the last two both
    // end as nullopt.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, bound_ms) != 1) return std::nullopt;
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so recvfrom cannot cut a datagram
    // short.
    std::string buf(65536, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n =
        ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    lastSourcePort_ = ntohs(from.sin_port);
    // Trims the buffer to what arrived, zero bytes included. An empty datagram would give an empty
    // string, which differs from nullopt.
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int lastSourcePort_ = 0;
};

// This process's IPv4 datagram socket bound to port, or -1.
int udpSocketOnPort(int port) {
  // Starts after the three standard streams and tries each number up to 1023; getsockname fails on
  // closed descriptors and on files that are no socket, so those are passed over. The sender never
  // binds its socket: the kernel assigns the port at the first sendto, so a search finds it only
  // after a send.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int type = 0;
    socklen_t typeLen = sizeof type;
    // SO_TYPE is checked as well because TCP and UDP number their ports separately, and a stream
    // socket could hold the same number.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0 &&
        type == SOCK_DGRAM) {
      return fd;
    }
  }
  return -1;
}

// A message as liblo decodes it.
struct Decoded {
  std::string path;
  // Type tags without the leading comma: ",s" on the wire reads "s" here.
  std::string types;
  std::vector<std::string> strings;
};

// Decodes bytes with liblo; on failure returns liblo's error code.
std::variant<Decoded, int> decodeWithLiblo(std::string bytes) {
  int result = 0;
  lo_message m = lo_message_deserialise(bytes.data(), bytes.size(), &result);
  if (m == nullptr) return result;
  Decoded d;
  d.path = lo_get_path(bytes.data(), static_cast<ssize_t>(bytes.size()));
  d.types = lo_message_get_types(m);
  lo_arg** argv = lo_message_get_argv(m);
  // The argument pointers lead into memory owned by m, so the strings are copied out before
  // lo_message_free.
  for (int i = 0; i < lo_message_get_argc(m); ++i) {
    if (d.types[i] == 's') d.strings.push_back(&argv[i]->s);
  }
  lo_message_free(m);
  return d;
}

// Pads by the encoder's own rule, 1 to 4 zero bytes. Padding head and text together equals padding
// the text alone, since head is 12 bytes, a multiple of four: 12 + 26 bytes of UTF-8 text = 38,
// and two zeros make 40.
std::string pad(std::string s) {
  s.append(4 - s.size() % 4, '\0');
  return s;
}

TEST(EncodeMessage, BytesAndLibloDecoding) {
  // The s suffix keeps the zero bytes; a plain literal would end at the first one. "/cmd" takes 4
  // + 4 bytes and ",s" takes 2 + 2, 12 in all.
  const std::string head = "/cmd\0\0\0\0,s\0\0"s;
  struct Case {
    std::string name;
    std::string address;
    std::string text;
    std::string want;         // exact bytes
    std::string wantDecoded;  // the argument liblo reads back
  };
  const std::vector<Case> cases = {
      {"clear", "/cmd", "Clear", head + "Clear\0\0\0"s, "Clear"},
      {"empty text is four zero bytes", "/cmd", "", head + "\0\0\0\0"s, ""},
      {"length multiple of four gets four zeros", "/cmd", "Go+ ", head + "Go+ \0\0\0\0"s, "Go+ "},
      {"length 7 gets one zero", "/cmd", "Off 201", head + "Off 201\0"s, "Off 201"},
      {"inner zero byte cuts the text", "/cmd", "ab\0cd"s, head + "ab\0\0"s, "ab"},
      {"leading zero byte gives the empty text", "/cmd", "\0Delete"s, head + "\0\0\0\0"s, ""},
      {"utf-8 passes unchanged", "/cmd", "Label Group 1 \"Bühne—A\"",
       pad(head + "Label Group 1 \"Bühne—A\""), "Label Group 1 \"Bühne—A\""},
      {"other address", "/gma3/cmd", "Go+", "/gma3/cmd\0\0\0,s\0\0Go+\0"s, "Go+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = EncodeMessage(c.address, c.text);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.size() % 4, 0u);
    auto decoded = decodeWithLiblo(got);
    // The streamed std::get<int> runs only when the assertion fails; on a Decoded it would throw.
    ASSERT_TRUE(std::holds_alternative<Decoded>(decoded))
        << "liblo error " << std::get<int>(decoded);
    const Decoded& d = std::get<Decoded>(decoded);
    EXPECT_EQ(d.path, c.address);
    EXPECT_EQ(d.types, "s");
    EXPECT_THAT(d.strings, ::testing::ElementsAre(c.wantDecoded));
  }
  // 8 bytes of address, 4 of type tags and 5 + 3 of text.
  EXPECT_EQ(EncodeMessage("/cmd", "Clear").size(), 20u);
}

TEST(Sender, SendsOneDatagramWithTheExactMessage) {
  LoopbackPeer peer;
  // The literal skips the resolver, while "localhost" goes through getaddrinfo. Should that also
  // yield an IPv6 address, the IPv4 one is still tried first, which the IPv4-only peer relies on.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const Sender s = NewSender({.Host = host, .Port = peer.port(), .Address = "/cmd"});
    // 1500 is a multiple of four, so the text gains four zeros and the message is 8 + 4 + 1504 =
    // 1516 bytes.
    const std::string long_text(1500, 'x');
    for (const std::string& text : {"Clear"s, ""s, long_text}) {
      auto st = s.Send(text);
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      // Reading after each send ties a datagram to its text: a surplus one would turn up in the
      // next round and fail the comparison there.
      auto got = peer.Receive();
      ASSERT_TRUE(got.has_value()) << "no datagram arrived";
      EXPECT_EQ(*got, EncodeMessage("/cmd", text));
      auto decoded = decodeWithLiblo(*got);
      ASSERT_TRUE(std::holds_alternative<Decoded>(decoded));
      EXPECT_THAT(std::get<Decoded>(decoded).strings, ::testing::ElementsAre(text));
    }
  }
}

// Needs no network: a Sender opens its socket on the first Send, not when it is made.
TEST(Sender, ConfigAndDest) {
  const Sender s = NewSender({.Host = "10.0.0.5", .Port = 9000, .Address = "/x"});
  EXPECT_EQ(s.Dest(), "/x -> 10.0.0.5:9000");
  EXPECT_EQ(s.config().Host, "10.0.0.5");
  EXPECT_EQ(s.config().Port, 9000);
  EXPECT_EQ(s.config().Address, "/x");
  EXPECT_EQ(Sender(Config{}).Dest(), "/cmd -> 127.0.0.1:8000");
}

// The configurations are built directly, so Problem is empty and the range check in sendTo has to
// catch the port. Without it the cast to uint16_t would turn -5 into 65531 and 65536 into 0.
TEST(Sender, PortOutsideRangeFailsEverySend) {
  struct Case {
    int port;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{-5, "dial udp: invalid port -5"},
                                         {0, "dial udp: invalid port 0"},
                                         {65536, "dial udp: invalid port 65536"},
                                         {INT_MAX, "dial udp: invalid port 2147483647"}}) {
    const Sender s({.Host = "127.0.0.1", .Port = c.port});
    for (int i = 0; i < 2; ++i) {
      auto st = s.Send("Clear");
      ASSERT_FALSE(st.has_value()) << c.port;
      EXPECT_EQ(st.error().Message(), c.want);
    }
  }
}

// The message is 8 + 4 + 70004 = 70016 bytes, over the 65507 an IPv4 datagram can carry. The
// system refuses it with an error that isDialError does not list, so the failure is named a write
// and no further address is tried.
TEST(Sender, OversizedDatagramFailsWithTheWriteError) {
  LoopbackPeer peer;
  const Sender s({.Host = "127.0.0.1", .Port = peer.port()});
  auto st = s.Send(std::string(70000, 'x'));
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(),
              ::testing::StartsWith("write udp 127.0.0.1:" + std::to_string(peer.port()) + ": "));
}

// A destination no datagram can reach (broadcast without permission) and a name that does not
// resolve are both failures to dial, named with the address.
TEST(Sender, UnreachableDestinationFailsToDial) {
  // The broadcast address parses as an IPv4 literal and fails in sendto, where EACCES counts as a
  // dial error. The other name, under the reserved .invalid domain, fails earlier, in resolve.
  // Both paths build the same prefix.
  for (const char* host : {"255.255.255.255", "ip6-unreachable.invalid"}) {
    SCOPED_TRACE(host);
    const Sender s({.Host = host, .Port = 9000});
    auto st = s.Send("Clear");
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().Message(),
                ::testing::StartsWith("dial udp " + std::string(host) + ":9000: "));
  }
}

TEST(Sender, ConcurrentSendsAllArrive) {
  LoopbackPeer peer;
  const Sender s({.Host = "127.0.0.1", .Port = peer.port()});
  constexpr int kThreads = 6;
  constexpr int kPerThread = 100;

  // Touched only by the receiver thread until it is joined, so it needs no lock. Being a set, it
  // counts distinct commands, and arrival order does not matter.
  std::set<std::string> received;
  std::thread receiver([&] {
    while (received.size() < kThreads * kPerThread) {
      // A lost datagram cannot hang the test: after 2 seconds of silence the thread returns and
      // the size check below reports the gap.
      auto got = peer.Receive();
      if (!got) return;
      auto decoded = decodeWithLiblo(*got);
      if (auto* d = std::get_if<Decoded>(&decoded); d && d->strings.size() == 1) {
        received.insert(d->strings[0]);
      }
    }
  });
  std::vector<std::thread> senders;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (!s.Send("Go+ Executor " + std::to_string(t) + "." + std::to_string(i))) ++failures[t];
      }
    });
  }
  for (auto& th : senders) th.join();
  receiver.join();
  EXPECT_THAT(failures, ::testing::Each(0));
  EXPECT_EQ(received.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_TRUE(received.contains("Go+ Executor 5.99"));
}

// The console sees one source port for every datagram of a sender and of its copies (a bridge
// and the write pipeline share one), from any thread.
TEST(Sender, EveryDatagramLeavesFromOneSourcePort) {
  LoopbackPeer peer;
  const Sender s({.Host = "127.0.0.1", .Port = peer.port()});
  const Sender copy = s;
  std::vector<std::thread> threads;
  // Two threads use s and one uses its copy, 20 sends each, which makes the 60 datagrams read
  // below. They wait in the peer's receive queue, as reading starts after the join.
  for (const Sender* sender : {&s, &copy, &s}) {
    threads.emplace_back([sender] {
      // A failed ASSERT here leaves only this lambda, not the test; the missing datagram then
      // shows up as a Receive that times out.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(sender->Send("Go+").has_value());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> ports;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(peer.Receive().has_value()) << "datagram " << i << " did not arrive";
    ports.insert(peer.lastSourcePort());
  }
  EXPECT_EQ(ports.size(), 1u);
  EXPECT_NE(udpSocketOnPort(*ports.begin()), -1) << "the sender's socket is not kept";
}

// A socket that fails is replaced: the send that meets the failure goes out from a new socket,
// and so do the sends after it.
TEST(Sender, SendAfterASocketErrorArrives) {
  LoopbackPeer peer;
  const Sender s({.Host = "127.0.0.1", .Port = peer.port()});
  // This send opens the socket, so there is a descriptor to find and replace.
  ASSERT_TRUE(s.Send("Clear").has_value());
  ASSERT_TRUE(peer.Receive().has_value());
  const int firstPort = peer.lastSourcePort();
  const int fd = udpSocketOnPort(firstPort);
  ASSERT_NE(fd, -1);
  // The sender's descriptor now names a file that is no socket: its next sendto fails.
  const int notASocket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(notASocket, 0);
  // dup2 closes the sender's socket and reuses its number, so the sender still holds what looks
  // like an open descriptor. Closing notASocket afterwards leaves fd open.
  ASSERT_EQ(::dup2(notASocket, fd), fd);
  ::close(notASocket);

  // In the first round sendto fails on the replaced descriptor; SendDatagram closes it, opens a
  // new socket and sends again within the same call, so Send still succeeds. The second round
  // starts from the stored new socket.
  for (const std::string text : {"Go+ Executor 1", "Go+ Executor 2"}) {
    auto st = s.Send(text);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    auto got = peer.Receive();
    ASSERT_TRUE(got.has_value()) << text << " did not arrive";
    EXPECT_EQ(*got, EncodeMessage("/cmd", text));
    EXPECT_NE(peer.lastSourcePort(), firstPort);
  }
}

// A lookup that answers from three optional values, as the environment would.
core::Lookup oscEnv(std::optional<std::string> host, std::optional<std::string> port,
                    std::optional<std::string> address) {
  // Captures by value, since the lookup outlives the parameters of oscEnv.
  return [=](const char* name) -> std::string {
    const std::string_view n = name;
    // The last branch is a temporary, so the whole conditional yields a temporary copy, and
    // binding it to a const reference keeps it alive until the return.
    const std::optional<std::string>& v = n == "MA3_OSC_HOST"      ? host
                                          : n == "MA3_OSC_PORT"    ? port
                                          : n == "MA3_OSC_ADDRESS" ? address
                                                                   : std::optional<std::string>();
    // An unset variable reads as the empty string, so LoadConfig cannot tell the two apart.
    return v.value_or("");
  };
}

TEST(LoadConfig, SettingsTable) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt host, port, address;
    std::string wantHost;
    int wantPort;
    std::string wantAddress;
    std::string wantProblem;  // a text the problem must hold; empty: no problem
  };
  const std::string badPort = "not a port number from 1 to 65535";
  // A rejected port leaves 8000 in Port, while a rejected address is stored as given, as the last
  // row shows. The 20-digit port is beyond int64_t, whereas 65536 and 70000 are ordinary numbers
  // that fail the range check.
  const std::vector<Case> cases = {
      {{}, {}, {}, "127.0.0.1", 8000, "/cmd", ""},
      {"", "", "", "127.0.0.1", 8000, "/cmd", ""},
      // An emptied form field arrives as "null": the default, like an empty value.
      {"null", "null", "null", "127.0.0.1", 8000, "/cmd", ""},
      {" NULL ", " Null", "\t", "127.0.0.1", 8000, "/cmd", ""},
      {{}, "nullx", {}, "127.0.0.1", 8000, "/cmd", "MA3_OSC_PORT is \"nullx\", " + badPort},
      {"console.local", "9000", "/gma3/cmd", "console.local", 9000, "/gma3/cmd", ""},
      {{}, "+42", {}, "127.0.0.1", 42, "/cmd", ""},
      {{}, " 9000", {}, "127.0.0.1", 9000, "/cmd", ""},
      {{}, "9000 ", {}, "127.0.0.1", 9000, "/cmd", ""},
      {{}, "1", {}, "127.0.0.1", 1, "/cmd", ""},
      {{}, "65535", {}, "127.0.0.1", 65535, "/cmd", ""},
      {{}, "abc", {}, "127.0.0.1", 8000, "/cmd", "MA3_OSC_PORT is \"abc\", " + badPort},
      {{}, "0", {}, "127.0.0.1", 8000, "/cmd", "MA3_OSC_PORT is \"0\", " + badPort},
      {{}, "-0", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "-5", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "70000", {}, "127.0.0.1", 8000, "/cmd", "MA3_OSC_PORT is \"70000\", " + badPort},
      {{}, "65536", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "9000x", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "0x10", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "+-5", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "+", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "8.5", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, "99999999999999999999", {}, "127.0.0.1", 8000, "/cmd", badPort},
      {{}, {}, "cmd", "127.0.0.1", 8000, "cmd", "MA3_OSC_ADDRESS is \"cmd\", not an OSC address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("<unset>") + " | " + c.port.value_or("<unset>") + " | " +
                 c.address.value_or("<unset>"));
    const Config cfg = LoadConfig(oscEnv(c.host, c.port, c.address));
    EXPECT_EQ(cfg.Host, c.wantHost);
    EXPECT_EQ(cfg.Port, c.wantPort);
    EXPECT_EQ(cfg.Address, c.wantAddress);
    // The empty case needs its own comparison: find("") matches at position 0 of any string, so
    // the search below would pass even with a problem set.
    if (c.wantProblem.empty()) {
      EXPECT_EQ(cfg.Problem, "");
    } else {
      EXPECT_NE(cfg.Problem.find(c.wantProblem), std::string::npos) << cfg.Problem;
    }
  }
}

TEST(LoadConfig, DefaultsGiveTheDefaultDestAndAnInvalidPortSendsNothing) {
  EXPECT_EQ(NewSender(LoadConfig(oscEnv({}, {}, {}))).Dest(), "/cmd -> 127.0.0.1:8000");

  const Sender s = NewSender(LoadConfig(oscEnv({}, "70000", {})));
  auto st = s.Send("Clear");
  ASSERT_FALSE(st.has_value());
  const std::string problem =
      "MA3_OSC_PORT is \"70000\", not a port number from 1 to 65535; set it to the port of the "
      "console's OSC input and restart the server";
  EXPECT_EQ(st.error().Message(), problem);
  EXPECT_EQ(s.Dest(), "nowhere (" + problem + ")");
  // Set without LoadConfig, so Problem stays empty and the error comes from the port check in
  // sendTo instead.
  Config direct;
  direct.Port = -5;
  auto bad = NewSender(direct).Send("Clear");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "dial udp: invalid port -5");
}

}  // namespace
}  // namespace tessaly::osc
