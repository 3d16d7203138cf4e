/*
 * Turns what is known about the machine into the setup checklist, and the checklist into a menu
 * line and a decision about the window. ComputeStatus reads the disk and the process table into a
 * Snapshot, and the application adds its own fields, such as Ping. Groups then runs the step
 * functions over it. These test their cases in order and return at the first that applies, so the
 * order of the checks is the priority of the messages. Attention and shouldShowWindow work from
 * the same steps instead of judging the snapshot a second time.
 */
#include "setup/steps.h"

#include <algorithm>
#include <ostream>

#include "safety/readonly_lock.h"
#include "safety/safety.h"
#include "setup/claude.h"
#include "setup/claude_internal.h"
#include "setup/install.h"
#include "setup/steps_internal.h"

namespace tessaly::setup {
namespace {

// The views are copied into the step's own strings, so callers may pass temporaries. OSCPort keeps
// its default here; stepOSC sets its own.
Step make(StepID id, std::string_view title, StepState state, std::string_view detail = {},
          std::string_view action = {}) {
  return Step{.ID = id,
              .Title = std::string(title),
              .Detail = std::string(detail),
              .State = state,
              .Action = std::string(action),
              .Busy = false};
}

// Looks the ID up in the list that Attention and shouldShowWindow share. An ID added to that list
// also needs its own case in Attention, or the menu line skips that step.
bool isAttentionStep(StepID id) {
  return std::find(std::begin(attentionSteps), std::end(attentionSteps), id) !=
         std::end(attentionSteps);
}

// Used by ma3Step and stepConnected, so a stopped console reads the same in both places.
constexpr std::string_view kStartMA3 = "Start grandMA3 onPC to continue.";

}  // namespace

StepState Group::State() const {
  auto any = [this](StepState st) {
    return std::any_of(Steps.begin(), Steps.end(), [st](const Step& s) { return s.State == st; });
  };
  if (any(StepState::kBlocked)) return StepState::kBlocked;
  if (any(StepState::kTodo)) return StepState::kTodo;
  if (any(StepState::kWaiting)) return StepState::kWaiting;
  return StepState::kDone;
}

// The names are string literals, so the returned view stays valid for the whole run.
std::string_view StateName(StepState state) {
  switch (state) {
    case StepState::kWaiting:
      return "waiting";
    case StepState::kTodo:
      return "todo";
    case StepState::kDone:
      return "done";
    case StepState::kBlocked:
      return "blocked";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return "unknown";
}

std::ostream& operator<<(std::ostream& os, StepState v) { return os << StateName(v); }
std::ostream& operator<<(std::ostream& os, StepID v) {
  return os << "step " << static_cast<int>(v);
}
std::ostream& operator<<(std::ostream& os, PingState v) {
  return os << "ping " << static_cast<int>(v);
}
std::ostream& operator<<(std::ostream& os, ClaudeState v) {
  return os << "claude " << static_cast<int>(v);
}
std::ostream& operator<<(std::ostream& os, GroupID v) {
  return os << "group " << static_cast<int>(v);
}

// A start at exactly the written time counts as loaded, because the comparison below is strict.
// With a zero written time, a non-zero later start also gives loaded.
ClaudeState claudeStateFor(bool registered, Time startedAt, Time writtenAt) {
  if (!registered) return ClaudeState::kNotRegistered;
  // Has to come before the comparison: if both times were zero, neither would be earlier and the
  // result would be loaded without any start.
  if (IsZero(startedAt)) return ClaudeState::kRegistered;
  if (startedAt < writtenAt) return ClaudeState::kRegistered;
  return ClaudeState::kLoaded;
}

bool MA3Running() { return anyProcessRunning({"gma3", "grandMA3"}); }

// An empty version means unknown, not different. The texts are compared as they are, with no
// ordering, so a running version that is newer than this one is a mismatch too.
bool versionMismatch(ClaudeState state, std::string_view version, std::string_view running) {
  return state == ClaudeState::kLoaded && !version.empty() && !running.empty() &&
         version != running;
}

Snapshot ComputeStatus(std::string_view version, std::string_view pluginFingerprint) {
  Snapshot s;
  // If no marker can be read, a default one takes its place, so the lines below need no separate
  // case for it.
  const mcpMarker marker = readMCPMarker().value_or(mcpMarker{});
  s.Claude = claudeStateFor(IsInstalled(), marker.StartedAt, configWrittenTime());
  s.PluginInstalled = PluginFilesInstalled();
  // Staleness is judged only when there are files to compare. An empty fingerprint from the caller
  // turns the comparison off and leaves the flag false.
  if (s.PluginInstalled && !pluginFingerprint.empty()) {
    auto installed = installedPluginFingerprint();
    // An installed plugin whose fingerprint cannot be read counts as stale. The empty test comes
    // first so that the value is not read when there is none.
    s.PluginStale = !installed || *installed != pluginFingerprint;
  }
  s.MA3Installed = MA3PluginDir().has_value();
  s.MA3Running = MA3Running();
  s.Version = std::string(version);
  s.RunningVersion = marker.Version;
  // Uses three fields of s, so it must stay below the lines that set them.
  s.VersionMismatch = versionMismatch(s.Claude, s.Version, s.RunningVersion);
  // Read once, so that the text and the lock flag below describe the same moment.
  const safety::ReadOnlyMode readOnly = safety::ReadOnly();
  s.ReadOnly = safety::ReadOnlyLine(readOnly);
  s.ReadOnlyLock = readOnly.lock;
  return s;
}

// A loaded server is not enough: one of another version, or one registered under an old location,
// still needs work from the user. stepRestartClaude and stepConnected both rely on this test.
bool claudeReady(const Snapshot& s) {
  return s.Claude == ClaudeState::kLoaded && !s.VersionMismatch && !s.CommandStale;
}

// A successful ping outranks the file and process checks, so the step is done even if both of
// those say no. The returned ID is still the default kCopyPlugin until the caller overwrites it,
// and there is no button.
Step ma3Step(const Snapshot& s, std::string_view doneText, std::string_view todoText) {
  Step st;
  if (s.Ping == PingState::kOK) {
    st.State = StepState::kDone;
    st.Detail = doneText;
  } else if (s.PluginInstalled && s.MA3Running) {
    st.State = StepState::kTodo;
    st.Detail = todoText;
  } else if (s.PluginInstalled) {
    st.State = StepState::kBlocked;
    st.Detail = kStartMA3;
  } else {
    st.State = StepState::kWaiting;
    st.Detail = "Waiting on the plugin files.";
  }
  return st;
}

// A missing console comes first because nothing can be copied without its folder, even if an
// earlier copy left a warning.
Step stepCopyPlugin(const Snapshot& s) {
  constexpr std::string_view title = "Copy the plugin into MA3";
  if (!s.MA3Installed) {
    return make(StepID::kCopyPlugin, title, StepState::kBlocked,
                "grandMA3 onPC not found. Install it, then copy the plugin again.", "Copy plugin");
  }
  // Tested before the installed cases, so a failed copy shows up although older files are in
  // place.
  if (!s.PluginWarning.empty()) {
    return make(StepID::kCopyPlugin, title, StepState::kBlocked, s.PluginWarning,
                "Copy plugin again");
  }
  // The stale flag counts only together with installed files; without them the step falls through
  // to the plain first copy.
  if (s.PluginInstalled && s.PluginStale) {
    return make(StepID::kCopyPlugin, title, StepState::kTodo,
                "A newer plugin ships with this version of Tessaly. Copy it into MA3 again, then "
                "import it into the Plugins pool again.",
                "Copy plugin again");
  }
  if (s.PluginInstalled) return make(StepID::kCopyPlugin, title, StepState::kDone);
  return make(StepID::kCopyPlugin, title, StepState::kTodo, {}, "Copy plugin");
}

Step stepOSC(const Snapshot& s) {
  const std::string port = std::to_string(s.OSCPort);
  // Both texts are built before the state is known. ma3Step copies the one it picks, so these
  // temporaries may end with the call.
  Step st =
      ma3Step(s, "MA3 is receiving commands on port " + port + ".",
              "In MA3: Menu \u2192 In & Out \u2192 OSC \u2192 add an input with Port " + port +
                  " and \"Receive Command\" on, and leave its prefix empty (or set "
                  "MA3_OSC_ADDRESS to /<prefix>/cmd).");
  st.ID = StepID::kOSC;
  st.OSCPort = s.OSCPort;
  st.Title = "Enable OSC in MA3";
  return st;
}

Step stepPlugin(const Snapshot& s) {
  Step st = ma3Step(s, "The Tessaly plugin is loaded and answering.",
                    "In MA3, import Tessaly from the library into the Plugins pool (a new, "
                    "empty plugin does not load it). Import it again after every update: the "
                    "show keeps its own copy.");
  st.ID = StepID::kPlugin;
  st.Title = "Load the plugin in MA3";
  if (st.State == StepState::kDone && s.PluginLoadStale) {
    st.State = StepState::kTodo;
    st.Detail =
        "MA3 has an older version of the plugin loaded: the show keeps its own copy. Import "
        "Tessaly from the library into the Plugins pool again to pick up the new version.";
  }
  return st;
}

// Shown in the MA3 group, but it waits for Claude Desktop first: a successful ping alone does not
// make it done.
Step stepConnected(const Snapshot& s) {
  constexpr std::string_view title = "Connected";
  if (!claudeReady(s)) {
    return make(StepID::kConnected, title, StepState::kWaiting, "Waiting on Claude Desktop.");
  }
  // Must precede the ping test, since an outdated plugin can answer a ping as well and would be
  // reported as done.
  if (s.PluginLoadStale) {
    return make(StepID::kConnected, title, StepState::kTodo,
                "MA3 has an older plugin version loaded. Import Tessaly into the Plugins pool "
                "again, then test again.",
                "Test connection");
  }
  // Tested before the process check, so a console that answers counts as connected even when its
  // process is not found.
  if (s.Ping == PingState::kOK) {
    return make(StepID::kConnected, title, StepState::kDone,
                "Tessaly is talking to the console. You're ready to go.");
  }
  if (!s.MA3Running) return make(StepID::kConnected, title, StepState::kBlocked, kStartMA3);
  if (s.Ping == PingState::kNoResponse) {
    return make(StepID::kConnected, title, StepState::kTodo,
                "No response from the plugin. Check the MA3 steps above, then test again.",
                "Test connection");
  }
  // What remains is a running console with an unknown ping, meaning no test result yet.
  return make(StepID::kConnected, title, StepState::kTodo, "Testing the connection to MA3\u2026",
              "Test connection");
}

Step stepRegisterClaude(const Snapshot& s) {
  constexpr std::string_view title = "Register with Claude Desktop";
  if (!s.ClaudeWarning.empty()) {
    return make(StepID::kRegisterClaude, title, StepState::kBlocked, s.ClaudeWarning,
                "Register again");
  }
  // Must precede the registered test: a moved Tessaly still has its entry and would otherwise show
  // as done.
  if (s.CommandStale) {
    return make(StepID::kRegisterClaude, title, StepState::kTodo,
                "Tessaly has moved since it was registered. Register again so Claude Desktop "
                "launches it from its new location.",
                "Register again");
  }
  if (s.Claude != ClaudeState::kNotRegistered) {
    return make(StepID::kRegisterClaude, title, StepState::kDone,
                "Tessaly is listed as an MCP server in Claude Desktop's config.");
  }
  return make(StepID::kRegisterClaude, title, StepState::kTodo,
              "Add Tessaly to Claude Desktop's MCP server config.", "Register");
}

Step stepRestartClaude(const Snapshot& s) {
  constexpr std::string_view title = "Restart Claude Desktop";
  // A stale command also waits here, because a restart before registering again would launch
  // Tessaly from its old location.
  if (s.Claude == ClaudeState::kNotRegistered || s.CommandStale) {
    return make(StepID::kRestartClaude, title, StepState::kWaiting, "Waiting on registration.");
  }
  // Tested before ClaudeRestarting, so the step turns done as soon as the server has loaded, even
  // while that flag is still set.
  if (claudeReady(s)) {
    return make(StepID::kRestartClaude, title, StepState::kDone,
                "Claude Desktop has loaded the Tessaly tools.");
  }
  if (s.ClaudeRestarting) {
    Step st = make(StepID::kRestartClaude, title, StepState::kTodo,
                   "Quitting and relaunching Claude Desktop. It takes a few seconds to come back "
                   "and load the Tessaly tools.",
                   "Restarting\u2026");
    st.Busy = true;
    return st;
  }
  // Without a mismatch, the case left here is an entry whose server has not started since it was
  // written.
  if (!s.VersionMismatch) {
    return make(StepID::kRestartClaude, title, StepState::kTodo,
                "Claude Desktop needs a restart to load the Tessaly tools.",
                "Restart Claude Desktop");
  }
  return make(StepID::kRestartClaude, title, StepState::kTodo,
              "Claude Desktop is running Tessaly v" + s.RunningVersion + "; this is v" + s.Version +
                  ". Restart to pick up the new version.",
              "Restart Claude Desktop");
}

// The order counts beyond display: Attention reports the first unfinished step it meets. It also
// differs from the ID numbers, as kConnected is 5 but stands fourth.
std::vector<Group> Groups(const Snapshot& s) {
  return {
      Group{.ID = GroupID::kMA3,
            .Title = "MA3",
            .Steps = {stepCopyPlugin(s), stepOSC(s), stepPlugin(s), stepConnected(s)}},
      Group{.ID = GroupID::kClaude,
            .Title = "Claude",
            .Steps = {stepRegisterClaude(s), stepRestartClaude(s)}},
  };
}

std::vector<Step> Steps(const std::vector<Group>& groups) {
  std::vector<Step> all;
  for (const Group& g : groups) all.insert(all.end(), g.Steps.begin(), g.Steps.end());
  return all;
}

// Unfinished attention steps come first, then a stopped console, then a failed ping. An unknown
// ping gives an empty line.
std::string Attention(const Snapshot& s) {
  for (const Step& st : Steps(Groups(s))) {
    if (!isAttentionStep(st.ID) || st.State == StepState::kDone) continue;
    switch (st.ID) {
      case StepID::kCopyPlugin:
        return s.PluginStale ? "MA3 plugin out of date" : "MA3 plugin not installed";
      case StepID::kRegisterClaude:
        return s.CommandStale ? "Tessaly moved \u2014 re-register with Claude"
                              : "Claude Desktop not set up";
      case StepID::kRestartClaude:
        return "Claude Desktop needs a restart";
      // Leaves only the switch, so the loop goes on to the next step.
      default:
        break;
    }
  }
  // Checked before the ping, so an earlier successful ping does not hide a console that has since
  // stopped.
  if (!s.MA3Running) return "grandMA3 onPC not running";
  if (s.Ping == PingState::kNoResponse) return "No response from MA3";
  return {};
}

bool shouldShowWindow(const Snapshot& s, bool setupCompleted) {
  if (!setupCompleted) return true;
  for (const Step& st : Steps(Groups(s))) {
    // Console steps such as OSC are passed over, so merely stopping MA3 does not open the window.
    if (isAttentionStep(st.ID) && st.State != StepState::kDone) return true;
  }
  return false;
}

bool ShouldShowWindow(const Snapshot& s) { return shouldShowWindow(s, SetupCompleted()); }

}  // namespace tessaly::setup
