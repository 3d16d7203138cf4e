// macOS: the application bundle in /Applications and the running executable's path.
#include <mach-o/dyld.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "installed/installed.h"
#include "installed/installed_internal.h"

namespace tessaly::installed {
namespace fs = std::filesystem;

namespace internal {
Platform Native() { return Platform::kDarwin; }

core::Result<fs::path> RunningExecutable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (size == 0 || _NSGetExecutablePath(raw.data(), &size) != 0) {
    return core::Fail("cannot find executable path");
  }
  raw.resize(raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0'));
  std::error_code ec;
  fs::path exe = fs::absolute(fs::path(raw).lexically_normal(), ec);
  if (ec) exe = raw;
  const fs::path real = fs::canonical(exe, ec);
  return ec ? exe : real;
}

// renamex_np with RENAME_SWAP (macOS 10.12 and later) exchanges the two entries atomically on
// APFS and HFS+; other file systems refuse with ENOTSUP (or EINVAL).
core::Status ExchangePaths(const fs::path& a, const fs::path& b, bool& unsupported) {
  unsupported = false;
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return {};
  const int err = errno;
  unsupported = err == ENOTSUP || err == EINVAL || err == ENOSYS;
  return core::Fail(core::ErrnoError("exchange " + a.string() + " and " + b.string(), err));
}
}  // namespace internal

std::string_view AssetKey() { return "darwin"; }

core::Result<fs::path> BundlePath() {
  auto exe = internal::RunningExecutable();
  if (!exe) return core::Fail(exe.error());
  return internal::BundleOf(*exe, internal::Platform::kDarwin);
}

std::string InstallLocationText() { return "/Applications"; }

}  // namespace tessaly::installed
