// Linux and other Unix systems without their own file: the XDG configuration folder.
#include "core/env.h"
#include "core/files.h"
#include "paths/paths.h"

namespace tessaly::paths {

core::Result<std::string> UserConfigDir() {
  // A relative $XDG_CONFIG_HOME is invalid and ignored, as the XDG rules ask.
  if (std::string xdg = core::Getenv("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return xdg;
  }
  std::string home = Home();
  if (home.empty()) return core::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return core::JoinPath(home, ".config");
}

}  // namespace tessaly::paths
