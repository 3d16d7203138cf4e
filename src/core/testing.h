// Helpers for unit tests only (no library code includes this).
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/sys.h"

namespace tessaly::core::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
 public:
  TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tessaly-test-XXXXXX";
    if (::mkdtemp(base.data()) != nullptr) path_ = base;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string ReadText(const std::string& path) {
  auto r = core::ReadFile(path);
  return r ? *r : "<unreadable: " + r.error().Message() + ">";
}

inline void WriteText(const std::string& path, std::string_view data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Every entry below root by its path relative to root: a file's bytes, "<dir>" for a folder,
// "-> target" for a symlink (not followed). For before/after comparisons of a whole tree.
inline std::map<std::string, std::string> TreeBytes(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = ReadText(it->path().string());
    }
  }
  return out;
}

// Fake programs in a folder of their own, put first on PATH for the object's lifetime. Each
// fake is a /bin/sh script; Logger(name) gives a line that appends "name [arg1] [arg2]..." to
// the shared call log.
class FakePrograms {
 public:
  FakePrograms() : path_("PATH", dir_.path() + ":" + currentPath()) {}

  const std::string& dir() const { return dir_.path(); }
  std::string logPath() const { return dir_ / "calls.log"; }

  // The shell line that records this call in the log.
  std::string Logger(std::string_view name) const {
    return "{ printf '%s' '" + std::string(name) +
           "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '" + logPath() +
           "'\n";
  }

  // Writes dir/name as an executable script: the call is logged, then body runs.
  void Add(std::string_view name, std::string_view body) const {
    const std::string path = dir_ / std::string(name);
    WriteText(path, "#!/bin/sh\n" + Logger(name) + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
  }

  // The call log, one line per call in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::string currentPath() {
    const char* p = ::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
  }

  core::testing::TempDir dir_;
  ScopedEnv path_;
};

#ifndef _WIN32
// Guards a call that must not wait on the FIFO at path: when the guard is still alive after limit,
// it opens the FIFO's other end for a moment, which releases an open(2) or read(2) waiting there,
// and Released() turns true. So a regression fails its test instead of hanging the run. SIGPIPE
// is ignored from then on (a writer released this way meets a closed FIFO).
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string path, std::chrono::seconds limit = std::chrono::seconds(10))
      : path_(std::move(path)) {
    ::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
      released_ = true;
      const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (fd >= 0) ::close(fd);
    });
  }
  ~FifoWatchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // Whether the guarded call had to be released.
  bool Released() {
    std::lock_guard lock(mu_);
    return released_;
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool released_ = false;
  std::thread thread_;
};
#endif

}  // namespace tessaly::core::testing
