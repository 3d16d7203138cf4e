// Windows: a blocking read of the input (pipes, files and consoles cannot be polled together).
// The stop descriptor is a C runtime pipe; whoever writes to it also cancels the blocked read
// (CancelSynchronousIo on the serving thread), after which the stop note is read from it.
#include <windows.h>

#include <cerrno>
#include <string>

#include "core/sys.h"
#include "mcp/input.h"

namespace tessaly::mcp {
namespace {

// The stop note, when one is waiting on stopFd.
bool stopNote(int stopFd, std::string& cause) {
  if (stopFd < 0) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(stopFd));
  DWORD avail = 0;
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return false;
  char why[128] = {0};
  const int n = ::_read(stopFd, why, sizeof why - 1);
  cause = n > 0 ? std::string(why, static_cast<size_t>(n)) : "stopped";
  return true;
}

}  // namespace

core::Result<size_t> ReadInput(int inFd, int stopFd, char* buf, size_t size) {
  std::string cause;
  if (stopNote(stopFd, cause)) return core::Fail(cause);
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(inFd));
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(h, buf, static_cast<DWORD>(size), &got, nullptr)) return size_t{got};
    const DWORD err = ::GetLastError();
    if (stopNote(stopFd, cause)) return core::Fail(cause);
    // A pipe whose writer closed is the end of input.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
    if (err == ERROR_OPERATION_ABORTED) continue;
    return core::Fail(core::ErrnoError("read standard input", EIO));
  }
}

}  // namespace tessaly::mcp
