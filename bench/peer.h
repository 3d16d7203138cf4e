// A loopback peer for the bridge's benchmarks: a thread that answers every datagram at once, as
// a console whose plugin replies instantly would, and the small file helpers it uses.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace tessaly::bench {

// The trigger command line the bridges of the benchmarks send.
inline constexpr const char* kPeerTrigger = "Plugin \"Tessaly\"";

// Writes data to path in place, as the console plugin does (create or truncate, write, close).
bool writeInPlace(const std::string& path, const std::string& data);

// The whole file, or nullopt.
std::optional<std::string> readSmall(const std::string& path);

// A loopback UDP socket bound to a free port; -1 on failure.
int boundSocket(int* port);

// A thread that answers every datagram at once. As a console: reads dir/request.txt and writes
// dir/response.json answering its id. As the bare anchor's peer: writes the datagram's bytes
// to dir/answer.txt.
class InstantPeer {
 public:
  enum Mode { Console, Bare };

  InstantPeer(std::string dir, Mode mode);
  ~InstantPeer();
  InstantPeer(const InstantPeer&) = delete;
  InstantPeer& operator=(const InstantPeer&) = delete;

  bool ok() const { return thread_.joinable(); }
  int port() const { return port_; }
  // Requests that could not be read or answers that could not be written.
  int failures() const { return failures_.load(); }

 private:
  void run();

  std::string dir_;
  Mode mode_;
  int sock_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::atomic<int> failures_{0};
  std::thread thread_;
};

}  // namespace tessaly::bench
