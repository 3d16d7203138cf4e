// macOS: the application bundle in /Applications.
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "appdir/appdir.h"
#include "appdir/appdir_internal.h"
#include "core/executable.h"

namespace tessaly::appdir {
namespace fs = std::filesystem;

namespace internal {
Platform Native() { return Platform::kDarwin; }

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
  auto exe = core::ExecutablePath();
  if (!exe) return core::Fail(exe.error());
  return internal::BundleOf(*exe, internal::Platform::kDarwin);
}

std::string InstallLocationText() { return "/Applications"; }

}  // namespace tessaly::appdir
