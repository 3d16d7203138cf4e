/*
 * Turns the state of the machine into a setup checklist. ComputeStatus gathers facts into a
 * Snapshot, and the step functions, Groups and Attention work from that Snapshot alone, without
 * probing again. Each step function tests its conditions in order and returns at the first match,
 * so the order decides which message the user sees. ComputeStatus does not set fields such as
 * Ping, OSCPort, PluginWarning, ClaudeWarning, CommandStale and PluginLoadStale; a caller that
 * wants them to count must fill them in before building the steps.
 */
#include "install/steps.h"

#include <algorithm>

#include "install/claude.h"
#include "install/claude_internal.h"
#include "install/install.h"
#include "install/steps_internal.h"
#include "safety/readonly_lock.h"
#include "safety/safety.h"

namespace tessaly::install {
namespace {

Step make(StepID id, std::string_view title, StepState state, std::string_view detail = {},
          std::string_view action = {}) {
  return Step{.ID = id,
              .Title = std::string(title),
              .Detail = std::string(detail),
              .State = state,
              .Action = std::string(action),
              .Busy = false};
}

bool isAttentionStep(StepID id) {
  return std::find(std::begin(attentionSteps), std::end(attentionSteps), id) !=
         std::end(attentionSteps);
}

constexpr std::string_view kStartMA3 = "Start grandMA3 onPC to continue.";

}  // namespace

StepState Group::State() const {
  auto any = [this](StepState st) {
    return std::any_of(Steps.begin(), Steps.end(), [st](const Step& s) { return s.State == st; });
  };
  if (any(StepBlocked)) return StepBlocked;
  if (any(StepTodo)) return StepTodo;
  if (any(StepWaiting)) return StepWaiting;
  return StepDone;
}

std::string_view StateName(StepState state) {
  switch (state) {
    case StepWaiting:
      return "waiting";
    case StepTodo:
      return "todo";
    case StepDone:
      return "done";
    case StepBlocked:
      return "blocked";
  }
  return "unknown";
}

// Compares the process's start with the last write of the config. A start at 10:00 and a write at
// 10:05 mean the process predates the current config, so the state stays ClaudeRegistered and a
// restart is still needed. Equal times count as loaded, and a zero start means no start was
// recorded.
ClaudeState claudeStateFor(bool registered, Time startedAt, Time writtenAt) {
  if (!registered) return ClaudeNotRegistered;
  if (IsZero(startedAt)) return ClaudeRegistered;
  if (startedAt < writtenAt) return ClaudeRegistered;
  return ClaudeLoaded;
}

bool MA3Running() { return anyProcessRunning({"gma3", "grandMA3"}); }

// An empty version on either side is unknown, not different. The comparison is by exact text, so
// "1.2" and "1.2.0" do mismatch.
bool versionMismatch(ClaudeState state, std::string_view version, std::string_view running) {
  return state == ClaudeLoaded && !version.empty() && !running.empty() && version != running;
}

Snapshot ComputeStatus(std::string_view version, std::string_view pluginFingerprint) {
  Snapshot s;
  // An absent or unreadable marker is replaced by a default one, so a missing file is not an error
  // here.
  const mcpMarker marker = readMCPMarker().value_or(mcpMarker{});
  s.Claude = claudeStateFor(IsInstalled(), marker.StartedAt, configWrittenTime());
  s.PluginInstalled = PluginFilesInstalled();
  // An empty fingerprint means there is nothing to compare with, so the plugin is not called
  // stale. Installed files whose fingerprint cannot be read do count as stale.
  if (s.PluginInstalled && !pluginFingerprint.empty()) {
    auto installed = installedPluginFingerprint();
    s.PluginStale = !installed || *installed != pluginFingerprint;
  }
  s.MA3Installed = MA3PluginDir().has_value();
  s.MA3Running = MA3Running();
  s.Version = std::string(version);
  s.RunningVersion = marker.Version;
  // Must come after Claude, Version and RunningVersion are set, as it is derived from all three.
  s.VersionMismatch = versionMismatch(s.Claude, s.Version, s.RunningVersion);
  const safety::ReadOnlyMode readOnly = safety::ReadOnly();
  s.ReadOnly = safety::ReadOnlyLine(readOnly);
  s.ReadOnlyLock = readOnly.lock;
  return s;
}

// Being loaded is not enough: a process of another version, or a registration that points to an
// old location, still needs action from the user.
bool claudeReady(const Snapshot& s) {
  return s.Claude == ClaudeLoaded && !s.VersionMismatch && !s.CommandStale;
}

Step ma3Step(const Snapshot& s, std::string_view doneText, std::string_view todoText) {
  Step st;
  if (s.Ping == PingOK) {
    st.State = StepDone;
    st.Detail = doneText;
  } else if (s.PluginInstalled && s.MA3Running) {
    st.State = StepTodo;
    st.Detail = todoText;
  } else if (s.PluginInstalled) {
    st.State = StepBlocked;
    st.Detail = kStartMA3;
  } else {
    st.State = StepWaiting;
    st.Detail = "Waiting on the plugin files.";
  }
  return st;
}

// A missing MA3 comes first, since no copy can succeed without its plugin folder. A warning then
// outranks staleness, so a problem reported by the caller is not hidden behind the update text.
Step stepCopyPlugin(const Snapshot& s) {
  constexpr std::string_view title = "Copy the plugin into MA3";
  if (!s.MA3Installed) {
    return make(StepCopyPlugin, title, StepBlocked,
                "grandMA3 onPC not found. Install it, then copy the plugin again.", "Copy plugin");
  }
  if (!s.PluginWarning.empty()) {
    return make(StepCopyPlugin, title, StepBlocked, s.PluginWarning, "Copy plugin again");
  }
  if (s.PluginInstalled && s.PluginStale) {
    return make(StepCopyPlugin, title, StepTodo,
                "A newer plugin ships with this version of Tessaly. Copy it into MA3 again, then "
                "import it into the Plugins pool again.",
                "Copy plugin again");
  }
  if (s.PluginInstalled) return make(StepCopyPlugin, title, StepDone);
  return make(StepCopyPlugin, title, StepTodo, {}, "Copy plugin");
}

Step stepOSC(const Snapshot& s) {
  const std::string port = std::to_string(s.OSCPort);
  Step st =
      ma3Step(s, "MA3 is receiving commands on port " + port + ".",
              "In MA3: Menu \u2192 In & Out \u2192 OSC \u2192 add an input with Port " + port +
                  " and \"Receive Command\" on, and leave its prefix empty (or set "
                  "MA3_OSC_ADDRESS to /<prefix>/cmd).");
  st.ID = StepOSC;
  st.OSCPort = s.OSCPort;
  st.Title = "Enable OSC in MA3";
  return st;
}

Step stepPlugin(const Snapshot& s) {
  Step st = ma3Step(s, "The Tessaly plugin is loaded and answering.",
                    "In MA3, import Tessaly from the library into the Plugins pool (a new, "
                    "empty plugin does not load it). Import it again after every update: the "
                    "show keeps its own copy.");
  st.ID = StepPlugin;
  st.Title = "Load the plugin in MA3";
  if (st.State == StepDone && s.PluginLoadStale) {
    st.State = StepTodo;
    st.Detail =
        "MA3 has an older version of the plugin loaded: the show keeps its own copy. Import "
        "Tessaly from the library into the Plugins pool again to pick up the new version.";
  }
  return st;
}

Step stepConnected(const Snapshot& s) {
  constexpr std::string_view title = "Connected";
  if (!claudeReady(s)) {
    return make(StepConnected, title, StepWaiting, "Waiting on Claude Desktop.");
  }
  // Tested before the ping, because an older plugin can still answer and would otherwise show as
  // connected.
  if (s.PluginLoadStale) {
    return make(StepConnected, title, StepTodo,
                "MA3 has an older plugin version loaded. Import Tessaly into the Plugins pool "
                "again, then test again.",
                "Test connection");
  }
  if (s.Ping == PingOK) {
    return make(StepConnected, title, StepDone,
                "Tessaly is talking to the console. You're ready to go.");
  }
  // Only reached without a successful ping. It precedes the no-response case so that the user is
  // told to start MA3 instead of checking the plugin.
  if (!s.MA3Running) return make(StepConnected, title, StepBlocked, kStartMA3);
  if (s.Ping == PingNoResponse) {
    return make(StepConnected, title, StepTodo,
                "No response from the plugin. Check the MA3 steps above, then test again.",
                "Test connection");
  }
  // What remains is MA3 running with neither a success nor a missing response recorded.
  return make(StepConnected, title, StepTodo, "Testing the connection to MA3\u2026",
              "Test connection");
}

Step stepRegisterClaude(const Snapshot& s) {
  constexpr std::string_view title = "Register with Claude Desktop";
  if (!s.ClaudeWarning.empty()) {
    return make(StepRegisterClaude, title, StepBlocked, s.ClaudeWarning, "Register again");
  }
  // Tested before the registered case: an entry that launches the old location exists, but must
  // not show as done.
  if (s.CommandStale) {
    return make(StepRegisterClaude, title, StepTodo,
                "Tessaly has moved since it was registered. Register again so Claude Desktop "
                "launches it from its new location.",
                "Register again");
  }
  if (s.Claude != ClaudeNotRegistered) {
    return make(StepRegisterClaude, title, StepDone,
                "Tessaly is listed as an MCP server in Claude Desktop's config.");
  }
  return make(StepRegisterClaude, title, StepTodo,
              "Add Tessaly to Claude Desktop's MCP server config.", "Register");
}

// Waits while the registration is missing or stale, since a restart would not load the right
// command. Past that test CommandStale is false, so claudeReady depends only on the loaded state
// and the version.
Step stepRestartClaude(const Snapshot& s) {
  constexpr std::string_view title = "Restart Claude Desktop";
  if (s.Claude == ClaudeNotRegistered || s.CommandStale) {
    return make(StepRestartClaude, title, StepWaiting, "Waiting on registration.");
  }
  if (claudeReady(s)) {
    return make(StepRestartClaude, title, StepDone, "Claude Desktop has loaded the Tessaly tools.");
  }
  // Comes after the ready test, so the busy text gives way to done as soon as the snapshot shows
  // the tools loaded.
  if (s.ClaudeRestarting) {
    Step st = make(StepRestartClaude, title, StepTodo,
                   "Quitting and relaunching Claude Desktop. It takes a few seconds to come back "
                   "and load the Tessaly tools.",
                   "Restarting\u2026");
    st.Busy = true;
    return st;
  }
  // Without a mismatch the current config has not been loaded yet. With one, RunningVersion and
  // Version are both non-empty when ComputeStatus set the flag, so the text below can name them.
  if (!s.VersionMismatch) {
    return make(StepRestartClaude, title, StepTodo,
                "Claude Desktop needs a restart to load the Tessaly tools.",
                "Restart Claude Desktop");
  }
  return make(StepRestartClaude, title, StepTodo,
              "Claude Desktop is running Tessaly v" + s.RunningVersion + "; this is v" + s.Version +
                  ". Restart to pick up the new version.",
              "Restart Claude Desktop");
}

std::vector<Group> Groups(const Snapshot& s) {
  return {
      Group{.ID = GroupMA3,
            .Title = "MA3",
            .Steps = {stepCopyPlugin(s), stepOSC(s), stepPlugin(s), stepConnected(s)}},
      Group{.ID = GroupClaude,
            .Title = "Claude",
            .Steps = {stepRegisterClaude(s), stepRestartClaude(s)}},
  };
}

// Copies the steps in group order, MA3 before Claude. Attention relies on this order to pick its
// first unfinished step.
std::vector<Step> Steps(const std::vector<Group>& groups) {
  std::vector<Step> all;
  for (const Group& g : groups) all.insert(all.end(), g.Steps.begin(), g.Steps.end());
  return all;
}

// Reports one problem at a time. With a stale plugin and no Claude registration, the result is
// "MA3 plugin out of date", because the plugin step comes first. An empty result means there is
// nothing to report.
std::string Attention(const Snapshot& s) {
  for (const Step& st : Steps(Groups(s))) {
    if (!isAttentionStep(st.ID) || st.State == StepDone) continue;
    switch (st.ID) {
      case StepCopyPlugin:
        return s.PluginStale ? "MA3 plugin out of date" : "MA3 plugin not installed";
      case StepRegisterClaude:
        return s.CommandStale ? "Tessaly moved \u2014 re-register with Claude"
                              : "Claude Desktop not set up";
      case StepRestartClaude:
        return "Claude Desktop needs a restart";
      default:
        // Leaves only the switch, so an attention step without a text of its own does not end the
        // search.
        break;
    }
  }
  if (!s.MA3Running) return "grandMA3 onPC not running";
  if (s.Ping == PingNoResponse) return "No response from MA3";
  return {};
}

// Until setup has been completed once, the window is always wanted. After that only an unfinished
// step listed in attentionSteps brings it back; unlike Attention, this does not test MA3Running or
// Ping on their own.
bool shouldShowWindow(const Snapshot& s, bool setupCompleted) {
  if (!setupCompleted) return true;
  for (const Step& st : Steps(Groups(s))) {
    if (isAttentionStep(st.ID) && st.State != StepDone) return true;
  }
  return false;
}

// Reads the settings file on each call, taking the settings lock through SetupCompleted.
bool ShouldShowWindow(const Snapshot& s) { return shouldShowWindow(s, SetupCompleted()); }

}  // namespace tessaly::install
