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

namespace tessaly::setup::testing {

using core::testing::ScopedEnv;

using core::testing::FakePrograms;
using core::testing::ReadText;
using core::testing::TreeBytes;
using core::testing::WriteText;

// A fresh home folder with every variable the setup side reads pointing into it: HOME, no
// XDG_CONFIG_HOME, TESSALY_STATE_DIR unset, MA3_SHARED_DIR elsewhere (the setup side must not
// read it), and a fake process table (TESSALY_PROC_DIR, read on Linux) and a fake pgrep (used
// elsewhere) that find nothing running unless MA3 is marked as running. On Windows %ProgramData%
// and %APPDATA% point into the home too, so that the console's folders and Claude Desktop's
// configuration sit where they do on Linux.
class SetupHome {
 public:
  SetupHome()
      : root_(std::filesystem::path(tmp_.path()).generic_string()),
        home_("HOME", root_),
#ifdef _WIN32
        programData_("ProgramData", root_),
        appData_("APPDATA", root_ + "/.config"),
#endif
        xdg_("XDG_CONFIG_HOME", std::nullopt),
        state_("TESSALY_STATE_DIR", std::nullopt),
        shared_("MA3_SHARED_DIR", root_ + "/server-shared"),
        proc_("TESSALY_PROC_DIR", root_ + "/proc") {
    ::umask(022);
    SetMA3Running(false);
  }

  const std::string& home() const { return root_; }
  std::string library() const { return home() + "/MALightingTechnology/gma3_library"; }
  std::string plugins() const { return library() + "/datapools/plugins"; }
  std::string shared() const { return library() + "/tessaly"; }
  std::string config() const { return home() + "/.config/Claude/claude_desktop_config.json"; }
  const FakePrograms& fakes() const { return fakes_; }

  void MakeLibrary() const { std::filesystem::create_directories(plugins()); }

  // pgrep -x <name> succeeds, and the process table holds a process named name, exactly when
  // running is true; every other name is not running.
  void SetMA3Running(bool running, const std::string& name = "gma3") const {
    fakes_.Add("pgrep", running ? "[ \"$2\" = " + name + " ]" : "exit 1");
    const std::string table = root_ + "/proc";
    std::filesystem::remove_all(table);
    std::filesystem::create_directories(table + "/1");
    WriteText(table + "/1/comm", "systemd\n");
    if (running) {
      std::filesystem::create_directories(table + "/4242");
      WriteText(table + "/4242/comm", name + "\n");
    }
  }

 private:
  core::testing::TempDir tmp_;
  // The home's path with '/' only (Windows' temporary folder comes with '\\'), as the paths
  // module gives the console's folders.
  std::string root_;
  ScopedEnv home_;
#ifdef _WIN32
  ScopedEnv programData_, appData_;
#endif
  ScopedEnv xdg_, state_, shared_, proc_;
  FakePrograms fakes_;
};

}  // namespace tessaly::setup::testing
