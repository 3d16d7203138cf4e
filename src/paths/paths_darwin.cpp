// macOS: the configuration folder is home / Library / Application Support.
#include "core/files.h"
#include "paths/paths.h"

namespace tessaly::paths {

core::Result<std::string> UserConfigDir() {
  std::string home = Home();
  if (home.empty()) return core::Fail("$HOME is not defined");
  return core::JoinPath(core::JoinPath(home, "Library"), "Application Support");
}

}  // namespace tessaly::paths
