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

namespace tessaly::setup {

// Claude Desktop's configuration file. macOS: home / Library / Application Support / Claude /
// claude_desktop_config.json; Linux: $XDG_CONFIG_HOME (an absolute path; else home / .config) /
// Claude / claude_desktop_config.json; Windows: %APPDATA% \ Claude \ claude_desktop_config.json.
// Never fails; relative when the home folder is unknown.
std::string ClaudeDesktopConfigPath();

// paths::UserConfigDir: the user's configuration folder for this platform: home / Library /
// Application Support on macOS, $XDG_CONFIG_HOME (when absolute) or home / .config on Linux,
// %APPDATA% on Windows. Fails when it cannot be determined.
[[nodiscard]] core::Result<std::string> UserConfigDir();

// Writes the Tessaly entry (command, args ["--mcp"], env with the five server variables, the
// shared directory as MA3_SHARED_DIR) into ClaudeDesktopConfigPath(), then the
// configuration-written marker into sharedDir. Tessaly's values win over those of a previous
// entry; the answer names each value of that entry that was replaced or dropped, as a phrase
// ("replaced MA3_OSC_PORT "8001" with "8000"", "dropped disabled: true"; values as their
// compact JSON text), in the entry's order; empty when none was. Errors: "update Claude Desktop
// config: <cause>".
[[nodiscard]] core::Result<std::vector<std::string>> RegisterClaude(const std::string& command,
                                                                    const std::string& sharedDir);

// The sentence that reports a registration to the user: "Registered Tessaly in <config path>.",
// then, when values were overridden, " Its entry there takes Tessaly's own values over yours:
// <phrase>; <phrase>.", then " Restart Claude Desktop to load it."
std::string RegisteredMessage(const std::vector<std::string>& overridden);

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

}  // namespace tessaly::setup
