// Linux: the install folder (XDG data folder / tessaly) and the running executable's path.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "installed/installed.h"
#include "installed/installed_internal.h"

namespace tessaly::installed {
namespace fs = std::filesystem;

namespace internal {
Platform Native() { return Platform::kLinux; }
}  // namespace internal

std::string_view AssetKey() {
#if defined(__x86_64__)
  return "linux-x86_64";
#else
  return "";
#endif
}

core::Result<fs::path> BundlePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return core::Fail("cannot find executable path");
  const fs::path real = fs::canonical(exe, ec);
  return internal::BundleOf(ec ? exe : real, internal::Platform::kLinux);
}

std::string InstallLocationText() { return internal::LinuxInstallDir(); }

}  // namespace tessaly::installed
