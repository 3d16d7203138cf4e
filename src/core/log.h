// The process-wide logger: whole lines to standard error, no date, time or other decoration.
// Safe to call from any thread; each line is written with one write call.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

namespace tessaly::core {

// Writes text and a line feed to standard error.
inline void LogLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(2, line.data() + off, line.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The server role's log function: "[Tessaly] " in front of the message.
inline void ServerLog(std::string_view message) {
  LogLine(std::string("[Tessaly] ").append(message));
}

}  // namespace tessaly::core
