/*
 * Turns the setup state into text and runs registration from the command line. RunSetupStatus
 * takes a snapshot from ComputeStatus, arranges it with Groups and prints it through
 * FormatChecklist, which asks StepHowTo for the instruction of each step. The two registration
 * functions hand the work to RegisterClaude and UnregisterClaude, put the outcome on out or the
 * reason on err, and return 0 or 1 as the exit status.
 */
#include "setup/setup_cli.h"

#include "core/executable.h"
#include "setup/claude.h"
#include "setup/install.h"
#include "setup/steps.h"

namespace tessaly::setup {

std::string StepHowTo(const Step& step, SetupSurface where) {
  if (step.State == StepState::kDone || step.State == StepState::kWaiting) return "";
  const bool chat = where == SetupSurface::kChat;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new StepID; until it has a case, the return after the switch gives it no text.
  switch (step.ID) {
    case StepID::kCopyPlugin:
      return chat ? "call the tool ma3_install_plugin with confirm: true"
                  : "run tessaly --install-plugin";
    case StepID::kOSC:
      return "in grandMA3 onPC: Menu \u2192 In & Out \u2192 OSC, an input on port " +
             std::to_string(step.OSCPort) +
             " with \"Receive Command\" on and an empty prefix (with a prefix, set MA3_OSC_ADDRESS "
             "to "
             "/<prefix>/cmd)";
    case StepID::kPlugin:
      return "in grandMA3 onPC: import Tessaly from the library into the Plugins pool (again "
             "after every update: the show keeps its own copy)";
    case StepID::kConnected:
      return chat ? "call the tool ma3_setup_status again once the console steps are done"
                  : "ask the assistant in Claude Desktop to list the sequences";
    case StepID::kRegisterClaude:
      return chat ? "" : "run tessaly --register-claude";
    case StepID::kRestartClaude:
      return chat ? "" : "quit Claude Desktop and open it again";
  }
  return "";
}

std::string FormatChecklist(const std::vector<Group>& groups, SetupSurface where) {
  std::string out;
  for (const Group& g : groups) {
    out += g.Title + ": " + std::string(StateName(g.State())) + '\n';
    for (const Step& st : g.Steps) {
      out += "  [" + std::string(StateName(st.State)) + "] " + st.Title + '\n';
      if (!st.Detail.empty()) out += "    " + st.Detail + '\n';
      const std::string how = StepHowTo(st, where);
      if (!st.Action.empty() && !how.empty()) {
        // Both parts present: action "Register" with its command gives "→ Register: run tessaly
        // --register-claude".
        out += "    \u2192 " + st.Action + ": " + how + '\n';
      } else if (!st.Action.empty() || !how.empty()) {
        // At most one of the two is non-empty here, so joining them prints the one that exists,
        // without a colon.
        out += "    \u2192 " + st.Action + how + '\n';
      }
    }
  }
  return out;
}

int RunSetupStatus(std::ostream& out, std::string_view version, std::string_view pluginScript) {
  const Snapshot s = ComputeStatus(version, PluginFingerprint(pluginScript));
  out << FormatChecklist(Groups(s), SetupSurface::kCommandLine);
  if (!s.ReadOnly.empty()) out << s.ReadOnly << '\n';
  if (std::string line = Attention(s); !line.empty()) out << "Attention: " << line << '\n';
  out.flush();
  // A blocked or open step is a result to show, not a failure of the command.
  return 0;
}

int RunRegisterClaude(std::ostream& out, std::ostream& err) {
  auto self = core::ExecutablePath();
  // An empty path is refused like an error, since the path becomes the command that Claude
  // Desktop's entry runs.
  if (!self || self->empty()) {
    err << "Registration failed: could not determine TessaLY's own path.\n";
    err.flush();
    return 1;
  }
  auto overridden = RegisterClaude(*self, DefaultSharedDir());
  if (!overridden) {
    err << "Registration failed: " << overridden.error().Message() << '\n';
    err.flush();
    return 1;
  }
  out << RegisteredMessage(*overridden) << '\n';
  out.flush();
  return 0;
}

int RunUnregisterClaude(std::ostream& out, std::ostream& err) {
  auto removed = UnregisterClaude();
  // This tests whether the call failed; the bool inside, read further down, tells whether there
  // was an entry to remove.
  if (!removed) {
    err << "could not remove TessaLY from Claude Desktop: " << removed.error().Message() << '\n';
    err.flush();
    return 1;
  }
  if (*removed) {
    out << "Removed Tessaly from " << ClaudeDesktopConfigPath() << ".\n";
  } else {
    out << "Tessaly is not registered in " << ClaudeDesktopConfigPath() << "; nothing to remove.\n";
  }
  out.flush();
  return 0;
}

}  // namespace tessaly::setup
