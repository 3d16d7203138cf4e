// Windows: Claude Desktop's configuration in %APPDATA%\Claude, the executable's path from the
// module, and no automatic restart of Claude Desktop.
#include <windows.h>

#include "core/files.h"
#include "core/win32.h"
#include "install/claude.h"

namespace tessaly::install {

std::string ClaudeDesktopConfigPath() {
  auto base = UserConfigDir();
  return core::JoinPath(core::JoinPath(base ? *base : std::string("."), "Claude"),
                        "claude_desktop_config.json");
}

core::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return core::Fail(core::WinError("locate the executable", ::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return core::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

core::Status RestartClaudeDesktop() {
  return core::Fail("restarting Claude Desktop automatically is supported on macOS only");
}

}  // namespace tessaly::install
