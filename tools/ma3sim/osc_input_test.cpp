/*
 * Feeds liblo-built datagrams to DecodeOsc and then sends one through a real socket. The decoding
 * test covers a single message, a two-message bundle and two malformed inputs. The socket test
 * binds to a free port, sends to it over loopback and collects what Drain hands back, then checks
 * that a second bind to the same port fails.
 */
#include "osc_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <poll.h>

namespace tessaly::ma3sim {
namespace {

using ::testing::ElementsAre;

// With a null target liblo allocates the buffer itself, so it is copied into a vector and freed
// here. The message stays the caller's, which lets the test put m into a bundle afterwards.
std::vector<char> Serialise(lo_message m, const char* path) {
  size_t size = 0;
  void* data = lo_message_serialise(m, path, nullptr, &size);
  std::vector<char> out(static_cast<char*>(data), static_cast<char*>(data) + size);
  free(data);
  return out;
}

TEST(SimOscInput, DecodesMessagesAndBundles) {
  lo_message m = lo_message_new();
  lo_message_add_string(m, "Fixture 1 Thru 10");
  auto bytes = Serialise(m, "/cmd");
  auto one = DecodeOsc(bytes.data(), bytes.size());
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].path, "/cmd");
  EXPECT_EQ((*one)[0].types, "s");
  EXPECT_THAT((*one)[0].strings, ElementsAre("Fixture 1 Thru 10"));

  lo_message other = lo_message_new();
  lo_message_add_int32(other, 7);
  lo_message_add_string(other, "x");
  lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_bundle_add_message(b, "/cmd", m);
  lo_bundle_add_message(b, "/other", other);
  size_t size = 0;
  void* data = lo_bundle_serialise(b, nullptr, &size);
  auto both = DecodeOsc(data, size);
  free(data);
  ASSERT_TRUE(both.has_value()) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1].path, "/other");
  EXPECT_EQ((*both)[1].types, "is");
  EXPECT_THAT((*both)[1].strings, ElementsAre("x"));
  lo_bundle_free_recursive(b);  // frees m and other too

  // sizeof counts the terminator, so this is 12 bytes, a valid multiple of four. It is the missing
  // leading '/' that makes it no OSC message.
  const char garbage[] = "hello world";
  EXPECT_FALSE(DecodeOsc(garbage, sizeof garbage).has_value());
  const char truncated[] = "/cmd\0\0\0\0,s\0\0ab";  // string without its terminator
  // The - 1 drops the terminator the compiler adds to the literal; otherwise "ab" would arrive
  // terminated.
  EXPECT_FALSE(DecodeOsc(truncated, sizeof truncated - 1).has_value());
}

TEST(SimOscInput, ReceivesOnAFreePort) {
  auto in = OscInput::Open("127.0.0.1", 0);
  ASSERT_TRUE(in.has_value()) << in.error();
  ASSERT_GT(in->port(), 0);
  EXPECT_EQ(in->bound(), "127.0.0.1:" + std::to_string(in->port()));

  lo_address to = lo_address_new("127.0.0.1", std::to_string(in->port()).c_str());
  ASSERT_GT(lo_send(to, "/cmd", "s", "Go+ Executor 201"), 0);
  lo_address_free(to);

  pollfd p{in->fd(), POLLIN, 0};
  // Drain never blocks, so the test first waits until the datagram has arrived.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  std::vector<std::string> got;
  in->Drain([&](const OscMessage& m) { got.push_back(m.path + " " + m.strings.at(0)); },
            [&](std::string_view e) { got.push_back("error " + std::string(e)); });
  EXPECT_THAT(got, ElementsAre("/cmd Go+ Executor 201"));

  // The first socket is still open here, which is what keeps the port taken.
  auto busy = OscInput::Open("127.0.0.1", in->port());
  ASSERT_FALSE(busy.has_value());
  EXPECT_THAT(busy.error(), ::testing::HasSubstr("Address already in use"));
}

}  // namespace
}  // namespace tessaly::ma3sim
