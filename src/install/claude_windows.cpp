// Windows: Claude Desktop's configuration under %APPDATA%, the executable's path from the
// module, and no automatic restart of Claude Desktop. (The process runner is POSIX-only today;
// this file is the Windows half of the platform split, built only when WIN32 is set.)
#include <windows.h>

#include "core/env.h"
#include "install/claude.h"

namespace tessaly::install {

std::string ClaudeDesktopConfigPath() {
  return core::Getenv("APPDATA") + "\\Claude\\claude_desktop_config.json";
}

core::Result<std::string> ExecutablePath() {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return core::Fail("could not read the executable's path");
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

core::Status RestartClaudeDesktop() {
  return core::Fail("restarting Claude Desktop automatically is supported on macOS only");
}

}  // namespace tessaly::install
