// macOS: the executable's path from dyld, links resolved.
#include <mach-o/dyld.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "core/executable.h"

namespace tessaly::core {

Result<std::string> ExecutablePath() {
  uint32_t size = 0;
  // Given a size of 0, dyld copies nothing and stores the needed buffer size in size.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (size == 0 || _NSGetExecutablePath(raw.data(), &size) != 0) {
    return Fail("find the running program's path: dyld gave none");
  }
  // Cuts at the first NUL, since the needed size counts the terminator.
  raw.resize(raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0'));
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::absolute(std::filesystem::path(raw), ec);
  if (ec) exe = raw;
  exe = exe.lexically_normal();
  const std::filesystem::path real = std::filesystem::canonical(exe, ec);
  // When links cannot be resolved, the normalized path is still returned instead of an error.
  return ec ? exe.string() : real.string();
}

}  // namespace tessaly::core
