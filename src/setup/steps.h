// The setup checklist's model: a snapshot of everything observable about the six setup steps,
// the two groups of steps derived from it, the menu bar's attention line and whether the window
// opens at start.
//
// Everything here is a pure function of the snapshot except ComputeStatus, which reads the
// disk and the process table afresh on every call (nothing is cached). No function takes a
// lock; all may run on any thread.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "setup/settings.h"

namespace tessaly::setup {

// The port of the console's OSC input when MA3_OSC_PORT names no other (osc::Config's default).
inline constexpr int kDefaultOSCPort = 8000;

enum class ClaudeState : int {
  kNotRegistered = 0,  // no Tessaly entry in Claude Desktop's configuration
  kRegistered = 1,     // the entry exists; the server has not started since it was written
  kLoaded = 2,         // the server has started at or after the entry was last written
};

// The application's last connection test.
enum class PingState : int { kUnknown = 0, kOK = 1, kNoResponse = 2 };

enum class StepState : int { kWaiting = 0, kTodo = 1, kDone = 2, kBlocked = 3 };

enum class StepID : int {
  kCopyPlugin = 0,
  kOSC = 1,
  kPlugin = 2,
  kRegisterClaude = 3,
  kRestartClaude = 4,
  kConnected = 5,
};

enum class GroupID : int { kMA3 = 0, kClaude = 1 };

struct Step {
  StepID ID = StepID::kCopyPlugin;
  std::string Title{};
  std::string Detail{};  // empty when there is nothing to say
  StepState State = StepState::kWaiting;
  std::string Action{};           // the button's label; empty means no button
  bool Busy = false;              // the button is shown but disabled
  int OSCPort = kDefaultOSCPort;  // StepID::kOSC: the console's OSC input port that commands go to

  bool operator==(const Step&) const = default;
};

struct Group {
  GroupID ID = GroupID::kMA3;
  std::string Title{};
  std::vector<Step> Steps{};  // in display order

  // Blocked if any step is; else to do if any is; else waiting if any is; else done (also
  // for a group without steps).
  StepState State() const;
};

// The steps that can put the menu bar into the attention state and that decide whether the
// window opens at start.
inline constexpr StepID attentionSteps[] = {StepID::kCopyPlugin, StepID::kRegisterClaude,
                                            StepID::kRestartClaude};

// Everything the checklist is derived from. ComputeStatus fills the fields marked (C); the
// application fills those marked (A) from its own state and ComputeStatus leaves them zero.
struct Snapshot {
  ClaudeState Claude = ClaudeState::kNotRegistered;  // (C) claudeStateFor
  bool PluginInstalled = false;                      // (C) PluginFilesInstalled
  bool PluginStale = false;   // (C) installed plugin's fingerprint differs from this build's
  bool MA3Installed = false;  // (C) MA3PluginDir succeeds
  bool MA3Running = false;    // (C) MA3Running()
  PingState Ping = PingState::kUnknown;  // (A) last connection test
  bool PluginLoadStale = false;          // (A) the answering plugin reported another fingerprint
  std::string PluginWarning{};           // (A) message of the last failed plugin copy
  std::string ClaudeWarning{};           // (A) message of the last failed registration
  std::string Version{};                 // (C) this application's version
  std::string RunningVersion{};          // (C) the version in the MCP start marker
  bool VersionMismatch = false;          // (C) versionMismatch
  bool CommandStale = false;             // (A) ClaudeCommandStale of the running executable
  bool ClaudeRestarting = false;         // (A) a restart was started less than 45 s ago
  std::string ReadOnly{};     // (C) safety::ReadOnlyLine: why writes are refused, else empty
  bool ReadOnlyLock = false;  // (C) the read-only lock is on (safety::ReadLock)
  // (A) the port of the console's OSC input that commands go to: the MCP server's setting; the
  // default elsewhere
  int OSCPort = kDefaultOSCPort;

  bool operator==(const Snapshot&) const = default;
};

// Reads the MCP start marker, Claude Desktop's configuration, the configuration-written
// marker, the plugin files and the process table (one or two pgrep runs) into a snapshot.
// Never fails: a read that cannot be done counts as the negative answer.
Snapshot ComputeStatus(std::string_view version, std::string_view pluginFingerprint);

// The MA3 group (copy plugin, OSC, plugin, connected) and the Claude group (register,
// restart), in this order.
std::vector<Group> Groups(const Snapshot& s);

// All steps of groups, group by group in order.
std::vector<Step> Steps(const std::vector<Group>& groups);

// The menu bar's one short line; empty when nothing needs attention.
std::string Attention(const Snapshot& s);

// Whether the application opens its window at start: while setup has never been completed
// (the settings file), or while an attention step is not done.
bool ShouldShowWindow(const Snapshot& s);

// ShouldShowWindow with the completion state given instead of read from the settings file (the
// application reads it once per snapshot, off the interface thread).
bool shouldShowWindow(const Snapshot& s, bool setupCompleted);

// Whether grandMA3 onPC is running: pgrep finds "gma3" or "grandMA3". Launches a process.
bool MA3Running();

// "waiting", "todo", "done" or "blocked".
std::string_view StateName(StepState state);

// The enums' forms in test failures and logs: a state by its name, the others by their number.
std::ostream& operator<<(std::ostream& os, StepState v);
std::ostream& operator<<(std::ostream& os, StepID v);
std::ostream& operator<<(std::ostream& os, PingState v);
std::ostream& operator<<(std::ostream& os, ClaudeState v);
std::ostream& operator<<(std::ostream& os, GroupID v);

}  // namespace tessaly::setup
