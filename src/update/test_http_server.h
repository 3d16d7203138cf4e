// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: each path answers with a fixed
// status, extra header lines and body, or stalls after the first bytes of its body until the
// server stops. Records every request's path and User-Agent. One thread per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::update::testing {

struct Route {
  int status = 200;
  std::string body;
  std::string headers;  // extra header lines, each ending in "\r\n"
  bool stall = false;   // send the headers and half the body, then nothing until Stop
};

inline Route Ok(std::string body) { return Route{200, std::move(body), "", false}; }
inline Route Status(int status, std::string body) {
  return Route{status, std::move(body), "", false};
}
inline Route Redirect(int status, const std::string& location) {
  return Route{status, "", "Location: " + location + "\r\n", false};
}
inline Route Stall(std::string body) { return Route{200, std::move(body), "", true}; }

class TestHTTPServer {
 public:
  TestHTTPServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~TestHTTPServer() { Stop(); }
  TestHTTPServer(const TestHTTPServer&) = delete;
  TestHTTPServer& operator=(const TestHTTPServer&) = delete;

  // 0 when the server could not start.
  int port() const { return port_; }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void Set(const std::string& path, Route route) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(route);
  }

  // "path UA" per request, in arrival order.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  void Stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : connections_) t.join();
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
  }

  static std::string HeaderValue(const std::string& request, const std::string& name) {
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
  }

  void Serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    Route route{404, "not found", "", false};
    {
      std::lock_guard lock(mu_);
      requests_.push_back(path + " " + HeaderValue(request, "User-Agent"));
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) +
                       " X\r\nContent-Length: " + std::to_string(route.body.size()) +
                       "\r\nConnection: close\r\n" + route.headers + "\r\n";
    const std::string out =
        head + (route.stall ? route.body.substr(0, route.body.size() / 2) : route.body);
    for (size_t sent = 0; sent < out.size();) {
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    while (route.stall && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor, then by Stop after its join
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

}  // namespace tessaly::update::testing
