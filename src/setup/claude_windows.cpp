// Windows: Claude Desktop's configuration in %APPDATA%\Claude, and no automatic restart of
// Claude Desktop.
#include "core/files.h"
#include "setup/claude.h"

namespace tessaly::setup {

std::string ClaudeDesktopConfigPath() {
  auto base = UserConfigDir();
  return core::JoinPath(core::JoinPath(base ? *base : std::string("."), "Claude"),
                        "claude_desktop_config.json");
}

core::Status RestartClaudeDesktop() {
  return core::Fail("restarting Claude Desktop automatically is supported on macOS only");
}

}  // namespace tessaly::setup
