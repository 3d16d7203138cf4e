// The benchmark's ceiling: a stdio server that does only what no server can avoid for one
// ma3_cmd call, so that the pipelined-calls row can show how fast the client and the machine let
// any server go. Per tools/call it sends one datagram from the one socket it keeps (as our sender
// does) and answers with a fixed text; it parses nothing but the request's
// numeric id, logs nothing and answers a whole read's requests with one write. Not a server for
// any other use: it is only ever run by bench/mcp-bench.mjs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool writeAll(const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(1, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  const char* port = std::getenv("MA3_OSC_PORT");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port != nullptr ? std::atoi(port) : 8000));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  static const char kDatagram[] = "/cmd\0\0\0\0,s\0\0Go+ Executor 1\0\0";  // 32 bytes

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string pending, out;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) return 0;
    pending.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view line(pending.data() + start, nl - start);
      const size_t at = line.find("\"id\":");
      if (at == std::string_view::npos) continue;  // a notification
      const std::string id(line.substr(at + 5, line.find_first_of(",}", at + 5) - at - 5));
      if (line.find("\"tools/call\"") != std::string_view::npos) {
        if (fd >= 0) {
          ::sendto(fd, kDatagram, 32, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        out += "{\"id\":" + id +
               ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"Sent 1 command(s) via "
               "/cmd -> 127.0.0.1\",\"type\":\"text\"}]}}\n";
      } else {
        out += "{\"id\":" + id +
               ",\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{},\"protocolVersion\":"
               "\"2025-06-18\",\"serverInfo\":{\"name\":\"ceiling\",\"version\":\"0\"}}}\n";
      }
    }
    pending.erase(0, start);
    if (!out.empty() && !writeAll(out)) return 1;
    out.clear();
  }
}
