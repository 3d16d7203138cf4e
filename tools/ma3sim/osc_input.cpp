/*
 * Receives OSC over UDP: Open binds a socket, and Drain reads the datagrams that are waiting and
 * hands their messages to the caller. DecodeOsc turns one datagram into a flat list, walking
 * nested bundles depth first so that messages keep their order. Decoding is all or nothing, since
 * an error in any element discards the entire datagram. An OscInput owns its descriptor, and Drain
 * returns only because the socket is non-blocking.
 */
#include "osc_input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaly::ma3sim {

namespace {

uint32_t ReadBE32(const unsigned char* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a high first byte shifted
  // by 24 would not fit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::expected<void, std::string> DecodeInto(const unsigned char* data, size_t size, int depth,
                                            std::vector<OscMessage>& out) {
  static const char kBundle[] = "#bundle";
  // Eight bytes are compared so that the terminating zero counts. A bundle needs 16 bytes of
  // header, and anything shorter is tried as a message.
  if (size >= 16 && std::memcmp(data, kBundle, 8) == 0) {
    // Bounds the recursion, as the nesting comes from the sender. The outermost bundle has depth
    // 0.
    if (depth > 8) return std::unexpected("bundles nested too deeply");
    size_t pos = 16;  // "#bundle\0" and the time tag
    while (pos < size) {
      if (pos + 4 > size) return std::unexpected("truncated bundle element");
      size_t len = ReadBE32(data + pos);
      pos += 4;
      // Comparing with the remaining bytes avoids adding an unchecked length to pos. In a 32-byte
      // bundle with one 12-byte element, pos is 20 after the size field, 12 bytes remain, and the
      // loop ends at 32.
      if (len > size - pos || len % 4 != 0) return std::unexpected("bad bundle element size");
      if (auto r = DecodeInto(data + pos, len, depth + 1, out); !r) return r;
      pos += len;
    }
    return {};
  }
  std::vector<unsigned char> copy(data, data + size);  // liblo wants a mutable buffer
  const char* path = lo_get_path(copy.data(), static_cast<ssize_t>(copy.size()));
  if (path == nullptr) return std::unexpected("not an OSC message");
  OscMessage msg;
  msg.path = path;
  int result = 0;
  lo_message m = lo_message_deserialise(copy.data(), copy.size(), &result);
  if (m == nullptr)
    return std::unexpected("malformed OSC message (liblo error " + std::to_string(result) + ")");
  // The types and arguments belong to m, so they are copied into msg before lo_message_free.
  const char* types = lo_message_get_types(m);
  msg.types = types ? types : "";
  lo_arg** argv = lo_message_get_argv(m);
  for (size_t i = 0; i < msg.types.size(); ++i) {
    // A string argument starts at the argument's address. liblo's arguments are only 4-byte
    // aligned, so the lo_arg union is not accessed through its members.
    if (msg.types[i] == 's' || msg.types[i] == 'S') {
      // Only string arguments are stored, so positions in strings do not match those in types: for
      // "is" the text is strings[0].
      msg.strings.emplace_back(reinterpret_cast<const char*>(argv[i]));
    }
  }
  lo_message_free(m);
  out.push_back(std::move(msg));
  return {};
}

}  // namespace

std::expected<std::vector<OscMessage>, std::string> DecodeOsc(const void* data, size_t size) {
  std::vector<OscMessage> out;
  auto r = DecodeInto(static_cast<const unsigned char*>(data), size, 0, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<OscInput, std::string> OscInput::Open(const std::string& host, int port) {
  if (port < 0 || port > 65535)
    return std::unexpected("port out of range: " + std::to_string(port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // AI_PASSIVE counts only when no host is given; an empty host then listens on all local
  // addresses.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return std::unexpected("resolve " + host + ": " + gai_strerror(rc));
  std::string lastError = "no address for " + host;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // Without SOCK_NONBLOCK, the recv loop in Drain would block once the queue is empty.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastError = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      // The message is built before close, which may change errno.
      lastError = "bind " + host + ":" + service + ": " + std::strerror(errno);
      close(fd);
      continue;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // With port 0 the system picks the port, so the real one is read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    char addr[INET6_ADDRSTRLEN] = "";
    int boundPort = 0;
    std::string bound;
    if (ss.ss_family == AF_INET6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
      inet_ntop(AF_INET6, &s6->sin6_addr, addr, sizeof addr);
      boundPort = ntohs(s6->sin6_port);
      // Brackets separate the colons of an IPv6 address from the port, as in "[::1]:8000".
      bound = "[" + std::string(addr) + "]:" + std::to_string(boundPort);
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
      inet_ntop(AF_INET, &s4->sin_addr, addr, sizeof addr);
      boundPort = ntohs(s4->sin_port);
      bound = std::string(addr) + ":" + std::to_string(boundPort);
    }
    freeaddrinfo(res);
    return OscInput(fd, boundPort, bound);
  }
  freeaddrinfo(res);
  return std::unexpected(lastError);
}

OscInput::OscInput(OscInput&& other) noexcept
    : fd_(other.fd_), port_(other.port_), bound_(std::move(other.bound_)) {
  // Keeps the moved-from object's destructor from closing the descriptor that now belongs to this
  // one.
  other.fd_ = -1;
}

OscInput::~OscInput() {
  if (fd_ >= 0) close(fd_);
}

void OscInput::Drain(const std::function<void(const OscMessage&)>& onMessage,
                     const std::function<void(std::string_view)>& onError) {
  // Larger than any UDP payload, so recv cannot cut a datagram short.
  std::vector<unsigned char> buf(65536);
  for (;;) {
    // A result of 0 is an empty datagram, not the end of a stream, so it goes on to the decoder
    // like the others.
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nothing more waiting
    }
    auto msgs = DecodeOsc(buf.data(), static_cast<size_t>(n));
    if (!msgs) {
      onError(msgs.error());
      // One bad datagram is reported and the ones queued behind it are still read.
      continue;
    }
    for (const OscMessage& m : *msgs) onMessage(m);
  }
}

}  // namespace tessaly::ma3sim
