// Linux: the install folder (XDG data folder / tessaly).
#include <fcntl.h>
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
Platform Native() { return Platform::kLinux; }

// Swaps a and b in one atomic step, so both must exist and neither name is ever absent. On
// failure, unsupported tells RunSwapExchange whether to return the exit code that makes the swap
// script use two renames instead.
core::Status ExchangePaths(const fs::path& a, const fs::path& b, bool& unsupported) {
  unsupported = false;
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  // Saved at once, because building the message below can change errno.
  const int err = errno;
  unsupported = err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
  return core::Fail(core::ErrnoError("exchange " + a.string() + " and " + b.string(), err));
}
}  // namespace internal

std::string_view AssetKey() {
#if defined(__x86_64__)
  return "linux-x86_64";
#else
  return "";
#endif
}

core::Result<fs::path> BundlePath() {
  auto exe = core::ExecutablePath();
  if (!exe) return core::Fail(exe.error());
  // The path rules are in BundleOf; a failure to find the executable is passed on unchanged.
  return internal::BundleOf(*exe, internal::Platform::kLinux);
}

std::string InstallLocationText() { return internal::LinuxInstallDir(); }

}  // namespace tessaly::appdir
