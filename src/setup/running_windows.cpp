// processRunning through the system's process list (no pgrep on Windows).
// <windows.h> first: the header after it needs its types.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include "core/win32.h"
#include "setup/claude_internal.h"

namespace tessaly::setup {

bool processRunning(const std::string& name) {
  const std::wstring want = core::Widen(name + ".exe");
  const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = ::Process32FirstW(snap, &entry); more && !found;
       more = ::Process32NextW(snap, &entry)) {
    found = ::CompareStringOrdinal(entry.szExeFile, -1, want.c_str(), -1, TRUE) == CSTR_EQUAL;
  }
  ::CloseHandle(snap);
  return found;
}

bool anyProcessRunning(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (processRunning(std::string(name))) return true;
  }
  return false;
}

}  // namespace tessaly::setup
