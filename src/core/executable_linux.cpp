// Linux (and other systems with /proc/self/exe): the executable's path from /proc.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/executable.h"

namespace tessaly::core {

Result<std::string> ExecutablePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    return Fail("find the running program's path: readlink /proc/self/exe: " +
                (ec ? ec.message() : std::string("empty")));
  }
  const std::filesystem::path real = std::filesystem::canonical(exe, ec);
  return ec ? exe.string() : real.string();
}

}  // namespace tessaly::core
