// Windows: the home folder from %USERPROFILE% (else $HOME), the configuration folder %APPDATA%.
#include "core/env.h"
#include "paths/paths.h"

namespace tessaly::paths {

std::string Home() {
  if (std::string home = core::Getenv("USERPROFILE"); !home.empty()) return home;
  return core::Getenv("HOME");
}

core::Result<std::string> UserConfigDir() {
  std::string appData = core::Getenv("APPDATA");
  if (appData.empty()) return core::Fail("%AppData% is not defined");
  return appData;
}

}  // namespace tessaly::paths
