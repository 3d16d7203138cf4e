/*
 * Stands a named mutex in for a folder lock: Take turns the folder's path into a name, opens the
 * mutex of that name and waits for it until the deadline. Processes meet only through that name,
 * so they must pass the same kind. release undoes the two steps in turn, ownership first and then
 * the handle.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "core/folder_lock.h"
#include "core/text.h"
#include "core/win32.h"

namespace tessaly::core {

namespace {

std::wstring mutexName(const std::string& dir, std::string_view kind) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(Widen(dir), ec);
  if (ec) p = Widen(dir);
  std::wstring key = p.lexically_normal().generic_wstring();
  while (key.size() > 1 && key.back() == L'/') key.pop_back();
  uint64_t h = 14695981039346656037ull;
  for (wchar_t c : key) {
    h ^= static_cast<uint16_t>(std::towlower(c));
    h *= 1099511628211ull;
  }
  return L"Local\\tessaly-" + Widen(kind) + L"-" + Widen(Hex64(h));
}

}  // namespace

const Error ErrLockBusy("another process holds it", "lock busy");

Result<FolderLock> FolderLock::Take(const std::string& dir, const Options& opts) {
  FolderLock lock;
  lock.mutex_ = ::CreateMutexW(nullptr, FALSE, mutexName(dir, opts.kind).c_str());
  if (lock.mutex_ == nullptr) {
    return Fail("lock " + dir + ": the mutex cannot be made (error " +
                std::to_string(::GetLastError()) + ")");
  }
  DWORD wait = INFINITE;
  if (opts.deadline) {
    // Compared before subtracting: a deadline of time_point::min() ("try once") would overflow.
    const auto now = std::chrono::steady_clock::now();
    wait = 0;
    if (*opts.deadline > now) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*opts.deadline - now).count();
      // The cap keeps a very distant deadline from becoming INFINITE, which would never time out.
      wait = static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1));
    }
  }
  const DWORD got = ::WaitForSingleObject(static_cast<HANDLE>(lock.mutex_), wait);
  // An abandoned mutex (its holder ended while holding it) is ours all the same.
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
    lock.ownsMutex_ = true;
    return lock;
  }
  if (got == WAIT_TIMEOUT) return Fail(Wrap(ErrLockBusy, "lock " + dir));
  return Fail("lock " + dir + ": waiting failed (error " + std::to_string(::GetLastError()) + ")");
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (mutex_ == nullptr) return;
  // After a timeout the handle is open but the mutex is not owned, so only the handle is closed.
  // ReleaseMutex works only on the thread that took the mutex.
  if (ownsMutex_) ::ReleaseMutex(static_cast<HANDLE>(mutex_));
  ::CloseHandle(static_cast<HANDLE>(mutex_));
  mutex_ = nullptr;
  ownsMutex_ = false;
}

}  // namespace tessaly::core
