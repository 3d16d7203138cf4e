// Claude Desktop registration: the Tessaly entry in Claude Desktop's configuration file
// (mcpServers / Tessaly with command, args and env), the marker that records when it was last
// written, and quitting and relaunching Claude Desktop so that it loads the entry.
//
// The configuration file is the user's: registration and unregistration change only the
// Tessaly entry, and every other byte of the file stays as it was (other values keep their exact
// text, numbers their digits and strings their bytes, UTF-8 or not; order and spacing stay).
// What cannot be kept beside the entry (an mcpServers that is not an object, a key that appears
// twice) is refused with a message, as is a read-only file, and the file is then not written.
// A change reaches the file in one step (a temporary file of a unique name beside it, then a
// rename), so a failure at any point leaves the old file or the new one, never a partial one.
// Runs of this program take turns (a lock on the file's folder); a change another program makes
// while Tessaly edits is seen before the rename and the edit redone on top of it. Nothing is
// kept in memory between calls; every function reads the files afresh and may be called from
// any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "paths/paths.h"

namespace tessaly::install {

// Claude Desktop's configuration file. macOS: home / Library / Application Support / Claude /
// claude_desktop_config.json; Linux: $XDG_CONFIG_HOME (an absolute path; else home / .config) /
// Claude / claude_desktop_config.json; Windows: %APPDATA% \ Claude \ claude_desktop_config.json.
// Never fails; relative when the home folder is unknown.
std::string ClaudeDesktopConfigPath();

// paths::UserConfigDir: the user's configuration folder for this platform: home / Library /
// Application Support on macOS, $XDG_CONFIG_HOME (when absolute) or home / .config on Linux,
// %APPDATA% on Windows. Fails when it cannot be determined.
[[nodiscard]] core::Result<std::string> UserConfigDir();

// The running executable's path with symlinks resolved, or why it cannot be known.
[[nodiscard]] core::Result<std::string> ExecutablePath();

// Writes the Tessaly entry (command, args ["--mcp"], env with the five server variables, the
// shared directory as MA3_SHARED_DIR) into ClaudeDesktopConfigPath(), then the
// configuration-written marker into sharedDir. Errors: "update Claude Desktop config: <cause>".
[[nodiscard]] core::Status RegisterClaude(const std::string& command, const std::string& sharedDir);

// Deletes the Tessaly entry: true when one was removed, false when there was none (a missing
// file, an mcpServers that is not an object or without the entry; nothing is written then).
// Errors: "update Claude Desktop config: <cause>". The configuration-written marker stays.
[[nodiscard]] core::Result<bool> UnregisterClaude();

// The registered command of the Tessaly entry ("" when it has none), or nullopt when the file
// cannot be read or decoded into mcpServers -> name -> command (string), or has no entry.
std::optional<std::string> registeredCommand();

// True when registeredCommand() finds an entry, whatever its command.
bool IsInstalled();

// True when selfPath is not empty, an entry is registered and its command differs from
// selfPath byte for byte.
bool ClaudeCommandStale(const std::string& selfPath);

// The latest writtenAt of tessaly-config-written.json in paths::MarkerReadDirs() (the default
// shared directory and the state folder); the zero time (the clock's epoch) when none can be
// read or decoded.
std::chrono::system_clock::time_point configWrittenTime();

// Quits Claude Desktop, waits up to 5 s for its process to end, and starts it again. Blocks its
// caller for several seconds: never call it on an interface thread. Errors:
// "quit Claude Desktop: <cause>" (nothing relaunched) or "relaunch Claude Desktop: <cause>".
// Supported on macOS; elsewhere it fails without touching anything.
[[nodiscard]] core::Status RestartClaudeDesktop();

// ---- Internal pieces, exposed for tests and for the platform files. ----

inline constexpr const char* kConfigWrittenMarker = paths::kConfigWrittenMarkerFile;

// How one platform quits and relaunches Claude Desktop.
struct RestartPlan {
  std::string quitProgram;
  std::vector<std::string> quitArgs;
  std::string processName;  // waited on with pgrep -x
  std::string relaunchProgram;
  std::vector<std::string> relaunchArgs;
};

// macOS: osascript -e 'quit app "Claude"', process "Claude", open -a Claude.
RestartPlan darwinRestartPlan();

// Runs plan: quit (waited for; a start failure or non-zero exit gives "quit Claude Desktop:
// <cause>"), waitForExit(processName, limit), relaunch (waited for; "relaunch Claude Desktop:
// <cause>").
[[nodiscard]] core::Status restartClaudeDesktop(
    const RestartPlan& plan, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Polls processRunning(name) every 200 ms until it is false or limit has passed since the
// call; running out of time is not an error.
void waitForExit(const std::string& name, std::chrono::milliseconds limit);

// pgrep -x name exits with status 0. A pgrep that cannot run gives false.
bool processRunning(const std::string& name);

// The configuration text after registration. original is the file's text (nullopt when there
// is none). A missing or null document becomes
// {"mcpServers": {"Tessaly": <entry>}} with two-space indentation. Otherwise only the entry
// changes: an existing Tessaly value is replaced in place, a new one is inserted before the first
// server whose name sorts after it (else last), a missing mcpServers is inserted the same way into
// the top object, and a null one is replaced. The entry is
// {"args": ["--mcp"], "command": <command>, "env": {...}}: env holds the string members of the old
// entry's env exactly as written (later duplicates win) and the five server variables (which
// win), in byte order of their names; indented two spaces per level from the line holding its
// key, strings of ours with <, > and & as \u003c, \u003e, \u0026. Errors (nothing to write):
// "parse existing config: <cause>" when the text is not JSON, nested deeper than kMaxConfigDepth
// or not an object; an mcpServers that is not an object or null, or that appears twice; a Tessaly
// that appears twice.
[[nodiscard]] core::Result<std::string> registeredConfigText(
    std::optional<std::string_view> original, const std::string& command,
    const std::string& sharedDir);

// The configuration text with every mcpServers / Tessaly member removed (with a comma beside it;
// an object left empty becomes {}), or nullopt when there is none. Errors as above for a text
// that is not a JSON object or has two mcpServers.
[[nodiscard]] core::Result<std::optional<std::string>> unregisteredConfigText(
    std::string_view original);

// Edits the file at path (a symlink at path is followed: the file it points to is replaced and
// the link kept): under a lock on its folder (created first, 0755, when createFolder), reads it
// (nullopt when missing; any other read error is returned unchanged), asks edit for the new text
// (nullopt, or the same text: nothing is written), refuses a read-only file ("<path> is
// read-only; ..."), writes the text to a uniquely named temporary file beside it with the file's
// permission bits (0644 for a new file), calls beforeCommit (tests use it to change the file
// meanwhile), and renames it over the file unless the file changed since it was read, in which
// case the temporary file is removed and the edit starts again (five tries at most).
[[nodiscard]] core::Status updateConfig(
    const std::string& path, bool createFolder,
    const std::function<
        core::Result<std::optional<std::string>>(const std::optional<std::string>&)>& edit,
    const std::function<void()>& beforeCommit = {});

// Registration on the file at path (registeredConfigText through updateConfig); then the marker
// goes into sharedDir, also when the file already held exactly this entry.
[[nodiscard]] core::Status writeMCPConfig(const std::string& path, const std::string& command,
                                          const std::string& sharedDir,
                                          const std::function<void()>& beforeCommit = {});

// Unregistration on the file at path: true when an entry was removed.
[[nodiscard]] core::Result<bool> removeMCPConfig(const std::string& path);

// Writes {"writtenAt": <now>} to tessaly-config-written.json in paths::OwnFilesDir(sharedDir):
// sharedDir, or the state folder when sharedDir lies inside a console library that does not
// exist (folder 0755, file 0644, two-space indentation, no final line feed).
[[nodiscard]] core::Status writeConfigWrittenMarker(const std::string& sharedDir,
                                                    std::chrono::system_clock::time_point now);

}  // namespace tessaly::install
