// Test doubles for driving the application offscreen (tests and the screenshot tool only): a
// wait that runs the event loop, a clock whose time moves only when told, a tray that records
// what it shows, a console that answers the connection test on a loopback UDP port, and an
// updater whose answers the test sets; and the real console simulator (ma3sim) as a child process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/ports.h"
#include "app/updater.h"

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

// Answers Check with the result set last (up to date at first) and Apply with its own; counts
// the calls. Held checks or installs wait until Release. Safe to call from any thread.
class FakeUpdater : public Updater {
 public:
  core::Result<std::optional<AvailableUpdate>> Check(const std::string& running) override {
    std::unique_lock lock(mu_);
    ++checks_;
    running_ = running;
    cv_.wait(lock, [&] { return !holdCheck_; });
    ++checksDone_;
    return check_;
  }
  bool IsBundled() override {
    std::lock_guard lock(mu_);
    return bundled_;
  }
  std::string InstallLocation() override { return "/home/user/.local/share/tessaly"; }
  core::Status Apply(const AvailableUpdate& u) override {
    std::unique_lock lock(mu_);
    ++applies_;
    applied_ = u;
    cv_.wait(lock, [&] { return !holdApply_; });
    return apply_;
  }

  // A newer version found; its detail is the text "detail of <version>".
  void Offer(const std::string& version) {
    std::lock_guard lock(mu_);
    check_ = std::optional<AvailableUpdate>(AvailableUpdate{version, "detail of " + version});
  }
  void UpToDate() {
    std::lock_guard lock(mu_);
    check_ = std::optional<AvailableUpdate>();
  }
  void FailCheck(const std::string& message) {
    std::lock_guard lock(mu_);
    check_ = core::Fail(message);
  }
  void FailApply(const std::string& message) {
    std::lock_guard lock(mu_);
    apply_ = core::Fail(message);
  }
  void SetBundled(bool b) {
    std::lock_guard lock(mu_);
    bundled_ = b;
  }
  void HoldChecks() {
    std::lock_guard lock(mu_);
    holdCheck_ = true;
  }
  void HoldInstalls() {
    std::lock_guard lock(mu_);
    holdApply_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      holdCheck_ = holdApply_ = false;
    }
    cv_.notify_all();
  }
  int checks() {
    std::lock_guard lock(mu_);
    return checks_;
  }
  int checksDone() {
    std::lock_guard lock(mu_);
    return checksDone_;
  }
  int applies() {
    std::lock_guard lock(mu_);
    return applies_;
  }
  std::string running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  // The detail of the update last handed to Apply, "" when none or not a text.
  std::string appliedDetail() {
    std::lock_guard lock(mu_);
    const auto* d = applied_ ? std::any_cast<std::string>(&applied_->detail) : nullptr;
    return d ? *d : std::string();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  core::Result<std::optional<AvailableUpdate>> check_ = std::optional<AvailableUpdate>();
  core::Status apply_;
  bool bundled_ = true;
  bool holdCheck_ = false, holdApply_ = false;
  int checks_ = 0, checksDone_ = 0, applies_ = 0;
  std::string running_;
  std::optional<AvailableUpdate> applied_;
};

// The console simulator (build/ma3sim) on a free loopback port with home as its home folder,
// running the plugin installed there as the console runs an imported one, each run after
// answerDelayMs. Stop ends it with SIGTERM (the destructor does too).
class Simulator {
 public:
  Simulator(const std::string& exe, const std::string& home,
            const std::string& answerDelayMs = "0") {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(exe.c_str(), exe.c_str(), "--port", "0", "--home", home.c_str(), "--import-plugin",
              "Tessaly", "--answer-delay-ms", answerDelayMs.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The ready line names the port: "ma3sim listening on 127.0.0.1:<port> (/cmd)".
    const std::string ready = "ma3sim listening on 127.0.0.1:";
    std::string buf;
    char c;
    while (port_.empty() && ::read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        buf += c;
        continue;
      }
      if (buf.rfind(ready, 0) == 0)
        port_ = buf.substr(ready.size(), buf.find(' ', ready.size()) - ready.size());
      buf.clear();
    }
    out_ = out[0];  // kept open: the simulator's log must not meet a closed pipe
  }
  ~Simulator() {
    Stop();
    if (out_ >= 0) ::close(out_);
  }
  // The UDP port; "" when the simulator did not start.
  const std::string& port() const { return port_; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string port_;
};

}  // namespace tessaly::app::testing
