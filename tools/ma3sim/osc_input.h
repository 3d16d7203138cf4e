// The console's OSC input: a UDP socket on host:port whose datagrams are decoded with liblo.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::ma3sim {

// One decoded OSC message. Bundles are unpacked into their messages.
struct OscMessage {
  std::string path;
  std::string types;                 // the type tags, without the leading ','
  std::vector<std::string> strings;  // the 's' arguments, in order
};

// Decodes one datagram (a message or a bundle). Fails on malformed OSC.
std::expected<std::vector<OscMessage>, std::string> DecodeOsc(const void* data, size_t size);

class OscInput {
 public:
  // Binds a UDP socket to host:port (port 0 picks a free one). The host is an IPv4 or IPv6
  // address or a name.
  static std::expected<OscInput, std::string> Open(const std::string& host, int port);
  OscInput(OscInput&& other) noexcept;
  OscInput& operator=(OscInput&&) = delete;
  ~OscInput();

  int fd() const { return fd_; }
  int port() const { return port_; }
  // "127.0.0.1:8000" or "[::1]:8000".
  const std::string& bound() const { return bound_; }

  // Reads every datagram waiting (never blocks) and calls onMessage for each decoded message,
  // onError for each datagram that is not OSC.
  void Drain(const std::function<void(const OscMessage&)>& onMessage,
             const std::function<void(std::string_view)>& onError);

 private:
  OscInput(int fd, int port, std::string bound) : fd_(fd), port_(port), bound_(std::move(bound)) {}
  int fd_ = -1;
  int port_ = 0;
  std::string bound_;
};

}  // namespace tessaly::ma3sim
