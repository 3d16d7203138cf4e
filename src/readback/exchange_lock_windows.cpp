#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/text.h"
#include "core/win32.h"
#include "readback/exchange_lock.h"

namespace tessaly::readback {

namespace {

// "Local\tessaly-exchange-<FNV-1a of the folder's absolute path, lower case, forward slashes>":
// one name per folder however it is spelled, within the 260 characters a name may have.
std::wstring mutexName(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(core::Widen(dir), ec);
  if (ec) p = core::Widen(dir);
  std::wstring key = p.lexically_normal().generic_wstring();
  while (key.size() > 1 && key.back() == L'/') key.pop_back();
  std::transform(key.begin(), key.end(), key.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  uint64_t h = 14695981039346656037ull;
  for (wchar_t c : key) {
    h ^= static_cast<uint16_t>(c);
    h *= 1099511628211ull;
  }
  return L"Local\\tessaly-exchange-" + core::Widen(core::Hex64(h));
}

}  // namespace

ExchangeLock::ExchangeLock(const std::string& dir, std::chrono::steady_clock::time_point deadline) {
  HANDLE m = ::CreateMutexW(nullptr, FALSE, mutexName(dir).c_str());
  if (m == nullptr) {
    held_ = true;  // no lock to be had: the exchange goes on without it
    return;
  }
  handle_ = m;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const DWORD wait = static_cast<DWORD>(std::max<int64_t>(0, left.count()));
  const DWORD got = ::WaitForSingleObject(m, wait);
  // An abandoned mutex (its holder ended mid-exchange) is ours all the same.
  owned_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  held_ = owned_ || got == WAIT_FAILED;
}

ExchangeLock::~ExchangeLock() {
  if (handle_ == nullptr) return;
  if (owned_) ::ReleaseMutex(static_cast<HANDLE>(handle_));
  ::CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace tessaly::readback
