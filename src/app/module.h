// The menu-bar application as a loadable module: libtessaly-app.so, beside the executable (on
// macOS too, in the bundle's Contents/MacOS). The executable's no-flag role loads it by absolute
// path and calls its one exported function; `--mcp` and the other roles never load it, so they
// map no Qt. The executable and the module each carry their own copies of our libraries: only
// the plain C types below cross between them.
#pragma once

extern "C" {

// What the executable hands the application.
struct TessalyAppHost {
  int argc;
  char** argv;          // as main received them; argv[argc] is null
  const char* version;  // the executable's version, the one it reports and compares updates with
};

// Runs the application until it quits and returns the process exit status: 1 when the desktop
// has no system tray or the application failed, 0 on quit or when another instance was brought
// forward. Never throws. Renamed whenever TessalyAppHost changes, so that an executable never
// calls a module built for another layout.
int tessaly_app_main_v1(const TessalyAppHost* host);
using TessalyAppMain = int (*)(const TessalyAppHost* host);

}  // extern "C"

namespace tessaly::app {

inline constexpr char kModuleFile[] = "libtessaly-app.so";
inline constexpr char kModuleEntry[] = "tessaly_app_main_v1";

}  // namespace tessaly::app
