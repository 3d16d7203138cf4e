// The setup side's small files: the settings file (when setup was first completed), the MCP
// server's start marker mcp-alive.json, and the helpers that write them.
//
// Times are system_clock time points; the zero time is the clock's epoch (time_point{}). In
// the files they are RFC 3339 with fractional seconds (trailing zeros dropped) and the local
// zone offset. Every file is two-space indented JSON with no final line feed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "paths/paths.h"

namespace tessaly::setup {

using Time = std::chrono::system_clock::time_point;

inline bool IsZero(Time t) { return t == Time{}; }

inline constexpr const char* kMCPMarker = paths::kMCPMarkerFile;

// The MCP server's start marker.
struct mcpMarker {
  Time StartedAt;
  long long PID = 0;
  std::string Version;
};

// Writes dir / mcp-alive.json with this process's id, version and startedAt (folder created
// with parents, 0755, by paths::MakeDir, so never inside a console library that is missing;
// file 0644, written directly). Called once by the MCP server at start with
// paths::OwnFilesDir of its shared directory; each failure is returned unchanged. Safe from any
// thread.
[[nodiscard]] core::Status WriteMCPMarker(const std::string& dir, std::string_view version,
                                          Time startedAt);

// The marker with the latest startedAt among those in paths::MarkerReadDirs() (the default
// shared directory and the state folder); nullopt when none can be read and decoded.
std::optional<mcpMarker> readMCPMarker();

// When setup was first completed (the zero time when unknown). Takes the settings lock.
Time LoadSettings();

// LoadSettings() is not the zero time.
bool SetupCompleted();

// Records the current time as the setup completion unless one is already recorded (the first
// time is kept for good). Under the settings lock, so two completions in one process cannot
// both write. Errors from settingsPath or saveSettings, unchanged.
[[nodiscard]] core::Status MarkSetupCompleted();

// ---- Internal pieces, exposed for tests and for the other files of the package. ----

// The settings file: paths::EnsureStateDir() / settings.json, that is $TESSALY_STATE_DIR when
// set and not empty, otherwise UserConfigDir() / Tessaly, falling back to home / .config /
// Tessaly when the configuration folder is unknown; the folder is created, 0755 ("creating
// <folder>: <cause>"; "locating config dir: <cause>" when neither is known).
[[nodiscard]] core::Result<std::string> settingsPath();

// setup_completed_at of the settings file; the zero time on any failure. No lock.
Time loadSettings();

// Writes {"setup_completed_at": t} through a temporary file and a rename (replaceFile). No lock.
[[nodiscard]] core::Status saveSettings(Time t);

// core::WriteFileAtomic of data to path with a temporary file of its own (path + ".tmp-" and six
// random characters), so concurrent calls, in this process or others, never share one. On
// failure path is untouched and the temporary file removed.
[[nodiscard]] core::Status replaceFile(const std::string& path, std::string_view data,
                                       mode_t mode = 0644);

// Creates or truncates path (mode 0644 for a new file) and writes data (core::WriteFileInPlace:
// a link or a FIFO at path is refused, never followed or waited on).
[[nodiscard]] core::Status writeFileDirect(const std::string& path, std::string_view data);

// A JSON object of one key whose value is the RFC 3339 form of t, two-space indented:
// {\n  "<key>": "<time>"\n}.
std::string timeObjectJSON(std::string_view key, Time t);

// Reads path as a JSON object and returns the time under key: nullopt when the file cannot be
// read, is not an object, or the value is neither absent, null nor an RFC 3339 text (absent
// and null give the zero time).
std::optional<Time> readTimeObject(const std::string& path, std::string_view key);

}  // namespace tessaly::setup
