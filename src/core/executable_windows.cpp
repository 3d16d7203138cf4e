// Windows: the executable's path from the module it was loaded from.
#include <windows.h>

#include "core/executable.h"
#include "core/win32.h"

namespace tessaly::core {

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(WinError("find the running program's path", ::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tessaly::core
