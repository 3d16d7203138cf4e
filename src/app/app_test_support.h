// Test doubles for driving the application offscreen (tests and the screenshot tool only): a
// wait that runs the event loop, a clock whose time moves only when told, a tray that records
// what it shows, and a console that answers the connection test on a loopback UDP port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/ports.h"

namespace tessaly::app::testing {

// Runs the event loop until pred holds, or fails after ms (a generous bound for a busy machine:
// the condition, not the time, ends the wait).
inline bool waitFor(const std::function<bool()>& pred, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class FakeClock : public Clock {
 public:
  Time Now() override { return now_; }
  void Every(std::chrono::milliseconds first, std::chrono::milliseconds period,
             std::function<void()> fn) override {
    loops_.push_back({now_ + first, period, std::move(fn)});
  }
  // Moves time on, running each loop as often as it falls due.
  void Advance(std::chrono::milliseconds d) {
    now_ += d;
    for (auto& l : loops_) {
      while (l.next <= now_) {
        l.next += l.period;
        l.fn();
      }
    }
  }

 private:
  struct loop {
    Time next;
    std::chrono::milliseconds period;
    std::function<void()> fn;
  };
  Time now_ = std::chrono::system_clock::now();
  std::vector<loop> loops_;
};

class FakeTray : public Tray {
 public:
  void Show(QMenu* menu, std::function<void()> activated) override {
    menu_ = menu;
    activated_ = std::move(activated);
    shown = true;
  }
  void SetIcon(bool w) override { warning = w; }
  void SetToolTip(const QString& t) override { tooltip = t.toStdString(); }
  // The menu's entries, "-" for a separator.
  std::vector<std::string> Items() const {
    std::vector<std::string> out;
    for (QAction* a : menu_->actions())
      out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }
  void Click() { activated_(); }
  QAction* Item(const std::string& text) const {
    for (QAction* a : menu_->actions()) {
      if (a->text().toStdString() == text) return a;
    }
    return nullptr;
  }

  bool shown = false;
  bool warning = false;
  std::string tooltip;

 private:
  QMenu* menu_ = nullptr;
  std::function<void()> activated_;
};

// Plays the console: for each trigger datagram, answers ping in the shared directory with the
// configured fingerprint (or not at all).
class FakeConsole {
 public:
  enum Mode { Silent, Answer };
  FakeConsole(std::string dir, Mode mode, std::string fingerprint)
      : dir_(std::move(dir)), mode_(mode), fp_(std::move(fingerprint)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeConsole() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const std::string& port() const { return port_; }
  int triggers() const { return triggers_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buf[2048];
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) continue;
      ++triggers_;
      if (mode_ == Silent) continue;
      std::ifstream in(dir_ + "/request.txt");
      std::string id;
      std::getline(in, id);
      nlohmann::json data = nlohmann::json::object();
      if (!fp_.empty()) data["fingerprint"] = fp_;
      std::ofstream(dir_ + "/response.json")
          << nlohmann::json{{"id", id}, {"ok", true}, {"data", data}}.dump();
    }
  }
  std::string dir_;
  Mode mode_;
  std::string fp_;
  int fd_ = -1;
  std::string port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> triggers_{0};
  std::thread thread_;
};

}  // namespace tessaly::app::testing
