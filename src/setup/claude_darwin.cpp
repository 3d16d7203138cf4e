// macOS: Claude Desktop's configuration under Application Support and the restart through
// osascript, pgrep and open.
#include "core/files.h"
#include "paths/paths.h"
#include "setup/claude.h"
#include "setup/claude_internal.h"

namespace tessaly::setup {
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

}  // namespace tessaly::setup
