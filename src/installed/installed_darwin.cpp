// macOS: the application bundle in /Applications and the running executable's path.
#include <mach-o/dyld.h>
#include <stdint.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "installed/installed.h"
#include "installed/installed_internal.h"

namespace tessaly::installed {
namespace fs = std::filesystem;

namespace internal {
Platform Native() { return Platform::kDarwin; }
}  // namespace internal

std::string_view AssetKey() { return "darwin"; }

core::Result<fs::path> BundlePath() {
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
  return internal::BundleOf(ec ? exe : real, internal::Platform::kDarwin);
}

std::string InstallLocationText() { return "/Applications"; }

}  // namespace tessaly::installed
