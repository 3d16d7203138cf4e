// Test helpers for the setup side (tests only): environment overrides, a fresh home folder,
// and fake programs put first on PATH.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/testing.h"

namespace tessaly::install::testing {

using core::testing::ScopedEnv;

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
    const std::string rel = std::filesystem::relative(it->path(), root).string();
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

// A fresh home folder with every variable the setup side reads pointing into it: HOME, no
// XDG_CONFIG_HOME, TESSALY_STATE_DIR unset, MA3_SHARED_DIR elsewhere (the setup side must not
// read it), and a fake pgrep that finds nothing running unless MA3 is marked as running.
class SetupHome {
 public:
  SetupHome()
      : home_("HOME", tmp_.path()),
        xdg_("XDG_CONFIG_HOME", std::nullopt),
        state_("TESSALY_STATE_DIR", std::nullopt),
        shared_("MA3_SHARED_DIR", tmp_ / "server-shared") {
    ::umask(022);
    SetMA3Running(false);
  }

  const std::string& home() const { return tmp_.path(); }
  std::string library() const { return home() + "/MALightingTechnology/gma3_library"; }
  std::string plugins() const { return library() + "/datapools/plugins"; }
  std::string shared() const { return library() + "/tessaly"; }
  std::string config() const { return home() + "/.config/Claude/claude_desktop_config.json"; }
  const FakePrograms& fakes() const { return fakes_; }

  void MakeLibrary() const { std::filesystem::create_directories(plugins()); }

  // pgrep -x gma3 succeeds exactly when running is true; every other name is not running.
  void SetMA3Running(bool running) const {
    fakes_.Add("pgrep", running ? "[ \"$2\" = gma3 ]" : "exit 1");
  }

 private:
  core::testing::TempDir tmp_;
  ScopedEnv home_, xdg_, state_, shared_;
  FakePrograms fakes_;
};

}  // namespace tessaly::install::testing
