// What the desktop of the platform the application was built for offers it.
#pragma once

namespace tessaly::app {

// setup::RestartClaudeDesktop restarts Claude Desktop on macOS only; elsewhere it fails
// without touching anything. The application offers the restart only where it works.
#ifdef __APPLE__
inline constexpr bool kRestartsClaudeDesktop = true;
#else
inline constexpr bool kRestartsClaudeDesktop = false;
#endif

// macOS: no Dock icon and no application menu (dock_darwin.cpp); nothing elsewhere.
void keepOutOfDock();

}  // namespace tessaly::app
