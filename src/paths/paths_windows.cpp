// Windows: the home folder from $HOME, else %USERPROFILE%; the configuration folder %APPDATA%;
// the console's main folder under %ProgramData%.
#include "core/env.h"
#include "core/files.h"
#include "paths/paths.h"

namespace tessaly::paths {

std::string Home() {
  if (std::string home = core::Getenv("HOME"); !home.empty()) return home;
  return core::Getenv("USERPROFILE");
}

core::Result<std::string> UserConfigDir() {
  std::string appData = core::Getenv("APPDATA");
  if (appData.empty()) return core::Fail("%APPDATA% is not defined");
  return appData;
}

std::string ConsoleMainDir() {
  std::string programData = core::Getenv("ProgramData");
  if (programData.empty()) programData = "C:\\ProgramData";
  return core::JoinPath(programData, "MALightingTechnology");
}

}  // namespace tessaly::paths
