// macOS: Claude Desktop's configuration under Application Support, the executable's path from
// dyld, and the restart through osascript, pgrep and open.
#include <limits.h>
#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>

#include "core/files.h"
#include "install/claude.h"
#include "install/claude_internal.h"
#include "paths/paths.h"

namespace tessaly::install {
namespace {

std::string applicationSupport(const std::string& home) {
  return core::JoinPath(core::JoinPath(home, "Library"), "Application Support");
}

}  // namespace

std::string ClaudeDesktopConfigPath() {
  return core::JoinPath(core::JoinPath(applicationSupport(paths::Home()), "Claude"),
                        "claude_desktop_config.json");
}

core::Result<std::string> ExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) {
    return core::Fail("could not read the executable's path");
  }
  raw.resize(raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0'));
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) {
    return core::Fail(core::ErrnoError("resolve " + raw, errno));
  }
  return std::string(resolved);
}

core::Status RestartClaudeDesktop() { return restartClaudeDesktop(darwinRestartPlan()); }

}  // namespace tessaly::install
