// Claude Desktop registration: the Tessaly entry in Claude Desktop's configuration file
// (mcpServers / Tessaly with command, args and env), the marker that records when it was last
// written, and quitting and relaunching Claude Desktop so that it loads the entry.
//
// The configuration file is the user's: registration rewrites it only after it has been read
// and decoded as a JSON object, keeps every other key and server entry, and replaces it in one
// step (a ".tmp" file beside it, then a rename), so a failure at any point leaves the old file
// or the new one, never a partial one. Nothing is kept in memory between calls; every function
// reads the files afresh and may be called from any thread (no locks: the rename keeps readers
// from seeing a half-written file).
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tessaly::install {

// Claude Desktop's configuration file. macOS: home / Library / Application Support / Claude /
// claude_desktop_config.json; Linux: $XDG_CONFIG_HOME (an absolute path; else home / .config) /
// Claude / claude_desktop_config.json; Windows: %APPDATA% \ Claude \ claude_desktop_config.json.
// Never fails; relative when the home folder is unknown.
std::string ClaudeDesktopConfigPath();

// The user's configuration folder for this platform: home / Library / Application Support on
// macOS, $XDG_CONFIG_HOME (when absolute) or home / .config on Linux, %APPDATA% on Windows.
// Fails when it cannot be determined.
[[nodiscard]] core::Result<std::string> UserConfigDir();

// The running executable's path with symlinks resolved, or why it cannot be known.
[[nodiscard]] core::Result<std::string> ExecutablePath();

// Writes the Tessaly entry (command, args ["--mcp"], env with the five server variables, the
// shared directory as MA3_SHARED_DIR) into ClaudeDesktopConfigPath(), then the
// configuration-written marker into sharedDir. Errors: "update Claude Desktop config: <cause>".
[[nodiscard]] core::Status RegisterClaude(const std::string& command, const std::string& sharedDir);

// Deletes the Tessaly entry; a missing file or entry writes nothing and succeeds. Errors:
// "update Claude Desktop config: <cause>". The configuration-written marker stays.
[[nodiscard]] core::Status UnregisterClaude();

// The registered command of the Tessaly entry ("" when it has none), or nullopt when the file
// cannot be read or decoded into mcpServers -> name -> command (string), or has no entry.
std::optional<std::string> registeredCommand();

// True when registeredCommand() finds an entry, whatever its command.
bool IsInstalled();

// True when selfPath is not empty, an entry is registered and its command differs from
// selfPath byte for byte.
bool ClaudeCommandStale(const std::string& selfPath);

// writtenAt of DefaultSharedDir() / tessaly-config-written.json; the zero time (the clock's
// epoch) when it cannot be read or decoded.
std::chrono::system_clock::time_point configWrittenTime();

// Quits Claude Desktop, waits up to 5 s for its process to end, and starts it again. Blocks its
// caller for several seconds: never call it on an interface thread. Errors:
// "quit Claude Desktop: <cause>" (nothing relaunched) or "relaunch Claude Desktop: <cause>".
// Supported on macOS; elsewhere it fails without touching anything.
[[nodiscard]] core::Status RestartClaudeDesktop();

// ---- Internal pieces, exposed for tests and for the platform files. ----

inline constexpr char kConfigWrittenMarker[] = "tessaly-config-written.json";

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

// The configuration at path as a JSON object: {} when the file does not exist or holds null;
// the read error unchanged when it cannot be read; "parse existing config: <cause>" when it is
// not valid JSON or not an object. Numbers come back as 64-bit floats.
[[nodiscard]] core::Result<nlohmann::json> readConfig(const std::string& path);

// Encodes config (two-space indentation, sorted keys, shortest float forms, <, > and & as
// \u003c, \u003e, \u0026, no final line feed), creates the folder (0755) and replaces the file
// through path + ".tmp". A symlink at path is followed, so the file it points to is replaced
// and the link kept; an existing file's permission bits are kept, a new file gets 0644.
[[nodiscard]] core::Status writeConfig(const std::string& path, const nlohmann::json& config);

// The five steps of registration on the file at path; the marker goes into sharedDir.
[[nodiscard]] core::Status writeMCPConfig(const std::string& path, const std::string& command,
                                          const std::string& sharedDir);

// Deletes mcpServers / Tessaly from the file at path; writes nothing when there is none.
[[nodiscard]] core::Status removeMCPConfig(const std::string& path);

// The string values of servers["Tessaly"]["env"] when both are objects; otherwise empty.
nlohmann::json existingEnv(const nlohmann::json& servers);

// env overlaid with MA3_OSC_HOST, MA3_OSC_PORT, MA3_OSC_ADDRESS, MA3_SHARED_DIR (sharedDir)
// and MA3_PLUGIN_TRIGGER.
nlohmann::json mergeEnv(const nlohmann::json& env, const std::string& sharedDir);

// Writes {"writtenAt": <now>} to sharedDir / tessaly-config-written.json (folder 0755, file
// 0644, two-space indentation, no final line feed).
[[nodiscard]] core::Status writeConfigWrittenMarker(const std::string& sharedDir,
                                                    std::chrono::system_clock::time_point now);

}  // namespace tessaly::install
