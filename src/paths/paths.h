// The shared-folder contract: every path that Tessaly's processes (the MCP server, the installer,
// the setup checklist, the menu-bar application) and the console plugin must agree on, the one
// home-folder lookup they all start from, and the settings that move them.
//
// Settings, read on every call (nothing is cached):
//   HOME               the home folder (else the password database's entry for this user; on
//                      Windows else USERPROFILE)
//   ProgramData        on Windows, the folder holding the console's main folder
//   MA3_SHARED_DIR     the shared folder of the MCP server (SharedDir)
//   TESSALY_STATE_DIR  Tessaly's own state folder (StateDir)
//   XDG_CONFIG_HOME    the user's configuration folder on Linux (when absolute)
//
// The console's folders are grandMA3 onPC's: nothing of Tessaly creates a folder at or below a
// library candidate that does not exist yet (InsideMissingLibrary), so the library's presence
// keeps meaning that the console is installed. Tessaly's own small files (the command log,
// mcp-alive.json, tessaly-config-written.json) go into the shared folder when it may be created,
// and into the state folder when it lies inside a library that is missing (OwnFilesDir). Readers
// of the markers look in both places and take the newest record (MarkerReadDirs); the command
// log's reader looks at CommandLogPath(), which names the one place the server writes to now.
//
// All functions are free of state and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly::paths {

// ---- Home and the user's folders ----

// The home folder: $HOME when set and not empty; else the password database's home of this
// process's user; else empty (and every path below it is then relative).
std::string Home();

// The user's configuration folder: home / Library / Application Support on macOS,
// $XDG_CONFIG_HOME (when absolute) else home / .config elsewhere on Unix. Fails when neither
// can be determined.
[[nodiscard]] core::Result<std::string> UserConfigDir();

// ---- grandMA3 onPC's library ----

// The console's main folder: home / MALightingTechnology on macOS and Linux;
// %ProgramData%\MALightingTechnology on Windows (C:\ProgramData when the variable is unset).
std::string ConsoleMainDir();

// The folders tried for the console's library, in order: ConsoleMainDir() / gma3_library.
std::vector<std::string> MA3LibraryCandidates();

// MA3LibraryCandidates() joined by ", ", for messages that say where the library was looked for.
std::string LibraryCandidatesText();

// The first candidate whose file status can be read (any kind of entry), or
// "MA3 library directory not found; expected one of: <LibraryCandidatesText()>".
[[nodiscard]] core::Result<std::string> MA3LibraryDir();

// MA3LibraryDir() / datapools / plugins, or MA3LibraryDir's error unchanged. Only the library
// folder is checked; the plugin folder itself may be missing.
[[nodiscard]] core::Result<std::string> MA3PluginDir();

// True when path is a library candidate that does not exist, or lies below one. Creating path
// would then make the console's library appear. Compared as text, after removing "." parts,
// doubled and trailing slashes.
bool InsideMissingLibrary(std::string_view path);

// Creates dir with any missing parents (mode 0755) unless InsideMissingLibrary(dir): then
// nothing is created and the error says "grandMA3 onPC's library <lib> does not exist, so
// <dir> inside it was not created. Install grandMA3 onPC and start it once, or set
// MA3_SHARED_DIR to a folder outside it."; core::Is(err, ErrNoConsoleLibrary) holds for it.
[[nodiscard]] core::Status MakeDir(const std::string& dir);

extern const core::Error ErrNoConsoleLibrary;

// ---- The shared folder (the console plugin's BASE) ----

// home / MALightingTechnology / gma3_library / tessaly: the folder the installers write into
// the plugin as its BASE. Never fails; MA3_SHARED_DIR plays no part.
std::string DefaultSharedDir();

// The MCP server's shared folder: MA3_SHARED_DIR when set and not empty, else
// DefaultSharedDir().
std::string SharedDir();

// The exchange files in the shared folder: the server's question and the plugin's answer.
inline constexpr char kRequestFile[] = "request.txt";
inline constexpr char kResponseFile[] = "response.json";

// SharedDir() / exports: where reports and XML exports are written and read back.
std::string ExportsDir();

// ---- Tessaly's own state folder ----

// The folder of settings.json (and of the own files when the shared folder may not be created):
// $TESSALY_STATE_DIR when set and not empty; else UserConfigDir() / Tessaly; else (no
// configuration folder, or an empty one) home / .config / Tessaly. Fails with "locating config
// dir: <cause>" when the home folder is unknown too. Not created.
[[nodiscard]] core::Result<std::string> StateDir();

// StateDir(), created with parents (mode 0755). A creation failure is returned unchanged for
// $TESSALY_STATE_DIR and as "creating <folder>: <cause>" otherwise.
[[nodiscard]] core::Result<std::string> EnsureStateDir();

inline constexpr char kSettingsFile[] = "settings.json";

// ---- The command log and the markers ----

inline constexpr char kCommandLogFile[] = "commands.jsonl";
inline constexpr char kMCPMarkerFile[] = "mcp-alive.json";
inline constexpr char kConfigWrittenMarkerFile[] = "tessaly-config-written.json";

// Where Tessaly's own files for sharedDir go: sharedDir itself, unless it lies inside a missing
// library (InsideMissingLibrary); then EnsureStateDir() (its error unchanged).
[[nodiscard]] core::Result<std::string> OwnFilesDir(const std::string& sharedDir);

// The folder the MCP server appends its command log to: OwnFilesDir(SharedDir()).
[[nodiscard]] core::Result<std::string> CommandLogDir();

// CommandLogDir() / commands.jsonl: the log the menu-bar application shows.
[[nodiscard]] core::Result<std::string> CommandLogPath();

// The folders a marker is read from, most usual first and without repeats: DefaultSharedDir()
// and StateDir() (left out when it cannot be determined). A reader takes the newest record of
// the two, so a marker written while the library was missing still counts after it appears.
std::vector<std::string> MarkerReadDirs();

}  // namespace tessaly::paths
