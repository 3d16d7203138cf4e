// macOS: Claude Desktop's configuration under Application Support and the restart through
// osascript, pgrep and open.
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

core::Status RestartClaudeDesktop() { return restartClaudeDesktop(darwinRestartPlan()); }

}  // namespace tessaly::install
