// Linux (and other Unix systems without their own file): Claude Desktop's configuration in the
// XDG configuration folder, the executable's path from /proc, and no automatic restart of
// Claude Desktop.
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "install/claude.h"

namespace tessaly::install {

std::string ClaudeDesktopConfigPath() {
  auto base = UserConfigDir();
  return core::JoinPath(core::JoinPath(base ? *base : std::string(".config"), "Claude"),
                        "claude_desktop_config.json");
}

core::Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return core::Fail(core::ErrnoError("readlink /proc/self/exe", errno));
  if (static_cast<size_t>(n) >= buf.size()) return core::Fail("executable path too long");
  buf.resize(static_cast<size_t>(n));
  return buf;
}

core::Status RestartClaudeDesktop() {
  return core::Fail("restarting Claude Desktop automatically is supported on macOS only");
}

}  // namespace tessaly::install
