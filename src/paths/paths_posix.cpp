// Unix (macOS, Linux): the home folder from $HOME, else from the password database.
#include <pwd.h>
#include <unistd.h>

#include "core/env.h"
#include "core/files.h"
#include "paths/paths.h"

namespace tessaly::paths {

std::string Home() {
  if (std::string home = core::Getenv("HOME"); !home.empty()) return home;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string ConsoleMainDir() { return core::JoinPath(Home(), "MALightingTechnology"); }

}  // namespace tessaly::paths
