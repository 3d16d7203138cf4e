// The pieces of Claude Desktop registration that claude.cpp and the platform files share, and
// that their tests drive directly.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "paths/paths.h"
#include "setup/claude.h"

namespace tessaly::setup {

inline constexpr const char* kConfigWrittenMarker = paths::kConfigWrittenMarkerFile;

// How one platform quits and relaunches Claude Desktop.
struct RestartPlan {
  std::string quitProgram;
  std::vector<std::string> quitArgs;
  std::string processName;  // waited on with running
  std::string relaunchProgram;
  std::vector<std::string> relaunchArgs;
  // Whether a process of that name runs; empty: processRunning.
  std::function<bool(const std::string&)> running;
};

// macOS: osascript -e 'quit app "Claude"', process "Claude", open -a Claude.
RestartPlan darwinRestartPlan();

// Runs plan: quit (waited for; a start failure or non-zero exit gives "quit Claude Desktop:
// <cause>"), waitForExit(processName, limit, running), relaunch (waited for; "relaunch Claude
// Desktop: <cause>").
[[nodiscard]] core::Status restartClaudeDesktop(
    const RestartPlan& plan, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Polls running(name) (empty: processRunning) every 200 ms until it is false or limit has passed
// since the call; running out of time is not an error.
void waitForExit(const std::string& name, std::chrono::milliseconds limit,
                 const std::function<bool(const std::string&)>& running = {});

// A process of that name runs, as pgrep -x name answers it. Linux: read from the process table
// in /proc (processRunningIn). macOS: read from the kernel's process list through libproc. Windows:
// the process list holds name.exe (letter case ignored).
bool processRunning(const std::string& name);

// Whether a process of one of these names runs, as processRunning answers for each; on Linux
// with one pass over the process table.
bool anyProcessRunning(std::initializer_list<std::string_view> names);

#if !defined(_WIN32) && !defined(__APPLE__)
// pgrep -x name exits with status 0; a pgrep that cannot run gives false. Launches a process.
bool pgrepRunning(const std::string& name);
#endif

#if defined(__linux__)
// Whether one process of the table under procRoot (a /proc layout: a folder per process id with
// its comm and cmdline files) is named one of names, as processNameMatches says. Entries that are
// not process ids, and processes that end while being read (their files gone or unreadable), are
// skipped. cmdline is read only for a name longer than comm can hold.
bool processRunningIn(const std::string& procRoot, std::initializer_list<std::string_view> names);

// Whether a process with that comm (the kernel's name, cut to 15 bytes, its line feed removed) and
// that cmdline (arguments separated by NULs) is named name: comm equals name; or, for a name
// longer than 15 bytes, comm is its first 15 bytes and the last path component of the first
// argument is name.
bool processNameMatches(std::string_view name, std::string_view comm, std::string_view cmdline);
#endif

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
// When overridden is given, it receives what RegisterClaude answers: the values of the old entry
// that the new one replaces or drops.
[[nodiscard]] core::Result<std::string> registeredConfigText(
    std::optional<std::string_view> original, const std::string& command,
    const std::string& sharedDir, std::vector<std::string>* overridden = nullptr);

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
// goes into sharedDir, also when the file already held exactly this entry. Answers the values of
// the old entry that were replaced or dropped (see RegisterClaude).
[[nodiscard]] core::Result<std::vector<std::string>> writeMCPConfig(
    const std::string& path, const std::string& command, const std::string& sharedDir,
    const std::function<void()>& beforeCommit = {});

// Unregistration on the file at path: true when an entry was removed.
[[nodiscard]] core::Result<bool> removeMCPConfig(const std::string& path);

// Writes {"writtenAt": <now>} to tessaly-config-written.json in paths::OwnFilesDir(sharedDir):
// sharedDir, or the state folder when sharedDir lies inside a console library that does not
// exist (folder 0755, file 0644, two-space indentation, no final line feed).
[[nodiscard]] core::Status writeConfigWrittenMarker(const std::string& sharedDir,
                                                    std::chrono::system_clock::time_point now);

}  // namespace tessaly::setup
