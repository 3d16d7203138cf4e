// The set-up tools: the setup checklist and the plugin installer, for a user whose only way to
// the machine is the chat.

#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.h"
#include "osc/osc.h"
#include "plugin/plugin.h"
#include "server/args.h"
#include "server/serve.h"
#include "server/settings.h"
#include "server/tools.h"
#include "setup/install.h"
#include "setup/setup_cli.h"
#include "setup/steps.h"
#include "version.h"

namespace tessaly::server {

namespace {

using mcp::Param;
using mcp::ParamKind;
using nlohmann::json;

// Whether grandMA3 onPC's plugin folder is there. The library folder alone does not tell: older
// versions of Tessaly made it for their own files (the default shared folder lies inside).
bool pluginFolderExists() {
  // A folder that cannot be resolved counts as not there. The error_code overload keeps a file
  // system failure, such as a denied access, from throwing: it reads as false too.
  core::Result<std::string> dir = setup::MA3PluginDir();
  std::error_code ec;
  return dir && std::filesystem::is_directory(*dir, ec);
}

// The first step that needs the user, in checklist order, as one sentence; "nothing" when every
// step is done.
std::string nextStep(const std::vector<setup::Group>& groups) {
  // Only the to-do and blocked states stop the loop. With steps done, blocked, to-do, the blocked
  // one is named and the third is left for a later call, after the user has dealt with it.
  for (const setup::Step& st : setup::Steps(groups)) {
    if (st.State != setup::StepState::kTodo && st.State != setup::StepState::kBlocked) continue;
    std::string text = "Next: " + st.Title + ".";
    if (!st.Detail.empty()) text += " " + st.Detail;
    // A step with no instructions for the chat surface ends after its title and detail.
    if (std::string how = setup::StepHowTo(st, setup::SetupSurface::kChat); !how.empty()) {
      text += " To do it: " + how + ".";
    }
    return text;
  }
  return "Next: nothing. Setup is complete: Tessaly is talking to the console.";
}

// Takes the snapshot that ComputeStatus makes of this machine, overwrites the fields this running
// server knows better, adds the result of a live ping, and only then derives the checklist. Groups
// must come after the last change to the snapshot, or the steps would show the older state.
mcp::ToolResult setupStatus(readback::Query& query, const ServerSettings& settings) {
  // The fingerprint of the script carried in this program. It serves twice: ComputeStatus gets it
  // for the snapshot, and the ping below compares it with the copy the console has loaded.
  const std::string fingerprint = setup::PluginFingerprint(plugin::Script());
  setup::Snapshot s = setup::ComputeStatus(kVersion, fingerprint);
  // What this server uses: its own settings, not the defaults or this process's environment now.
  s.OSCPort = settings.osc.Port;
  const safety::ReadOnlyMode readOnly = safety::ReadOnly(settings.readOnly);
  s.ReadOnly = safety::ReadOnlyLine(readOnly);
  s.ReadOnlyLock = readOnly.lock;
  // The library folder may exist only because an older Tessaly kept its own files in it (the
  // default shared folder lies inside); the console is there when its plugin folder is.
  s.MA3Installed = s.MA3Installed && pluginFolderExists();
  // This server answers the client, so the client has loaded it, whatever Claude Desktop's
  // configuration says (a bundle is not listed there).
  s.Claude = setup::ClaudeState::kLoaded;
  // The process that answers is the one running, so its version is this program's own and cannot
  // differ from it.
  s.RunningVersion = kVersion;
  s.VersionMismatch = false;

  std::string ping;
  // The one console query of this tool. It goes out after the local facts are gathered, and its
  // failure is a finding to report, not an error of the tool: the result below is toolOK either
  // way.
  core::Result<json> pong = readback::AskData(query, "ping", {});
  if (pong) {
    s.Ping = setup::PingState::kOK;
    // An answer that is not an object has no fingerprint to read. It leaves loaded empty, which
    // differs from this program's fingerprint, so the plugin counts as stale and the text says
    // "fingerprint none".
    const std::string loaded = pong->is_object() ? getString(*pong, "fingerprint") : "";
    s.PluginLoadStale = loaded != fingerprint;
    ping = "The console plugin answered (fingerprint " + (loaded.empty() ? "none" : loaded) + ").";
    if (s.PluginLoadStale) {
      ping += " That is an older copy than this Tessaly's (" + fingerprint +
              "): the show keeps the plugin it imported, so import Tessaly from the library "
              "into the Plugins pool again.";
    }
  } else {
    s.Ping = setup::PingState::kNoResponse;
    ping = "The console plugin did not answer: " + pong.error().Message();
  }

  std::vector<setup::Group> groups = setup::Groups(s);
  // Only the console's group stays, for the checklist and for nextStep, so the next step named is
  // one in grandMA3. Claude's state is given by a fixed line in the text below instead.
  std::erase_if(groups, [](const setup::Group& g) { return g.ID != setup::GroupID::kMA3; });
  std::string problems;
  // Each problem brings its own line break, so with no problems the text gets no blank line.
  for (const std::string& p : settings.problems) problems += "Setting problem: " + p + "\n";
  return mcp::toolOK("Tessaly " + std::string(kVersion) + " setup, as seen from this server.\n" +
                     setup::FormatChecklist(groups, setup::SetupSurface::kChat) +
                     "Claude: done (this server is answering your MCP client)\n" +
                     (s.ReadOnly.empty() ? "" : s.ReadOnly + "\n") + problems + ping + "\n" +
                     nextStep(groups));
}

// Works in a fixed order: the form of confirm, the plugin folder, the consent, then the copying.
// The folder comes before the consent so that a user without grandMA3 onPC is told to install it,
// rather than asked to confirm a copy that has nowhere to go.
mcp::ToolResult installPlugin(const json& args, const ServerSettings& settings) {
  // A malformed confirm is reported as a problem, apart from a plain false, so it gets an
  // invalid-arguments answer and not the request to confirm.
  const StrictFlag confirm = argStrictFlag(args, "confirm");
  if (!confirm.problem.empty()) return invalidArguments(confirm.problem);
  core::Result<std::string> pluginDir = setup::MA3PluginDir();
  // Only a path that resolved but has no folder stops here. When the path itself could not be
  // found, the call goes on, and InstallPlugin reports that after the consent.
  if (pluginDir && !pluginFolderExists()) {
    return mcp::toolErr("Not installed: grandMA3 onPC's plugin folder " + *pluginDir +
                        " does not exist. Install grandMA3 onPC on this computer and start it "
                        "once (it makes the folder), then call ma3_install_plugin again.");
  }
  if (!confirm.on) {
    return mcp::toolErr("Not installed: this writes Tessaly.lua and Tessaly.xml into " +
                        pluginDir.value_or("grandMA3 onPC's plugin folder") +
                        ", replacing the copies there. Call again with confirm: true.");
  }
  // The plugin is installed with the default shared folder, whatever folder this server uses; the
  // two are compared further down.
  const std::string base = setup::DefaultSharedDir();
  if (core::Status st = setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), base); !st) {
    // A missing library is told apart from other failures because the user can cure it, so its
    // answer lists the places searched and what to do. Other failures pass on their own message.
    if (core::Is(st.error(), setup::ErrPluginDirNotFound)) {
      return mcp::toolErr("Not installed: grandMA3 onPC's library was not found (looked in " +
                          setup::LibraryCandidatesText() +
                          "). Install grandMA3 onPC on this computer and start it once, then "
                          "call ma3_install_plugin again.");
    }
    return mcp::toolErr("Not installed: " + st.error().Message());
  }
  // Port, host and address come from the settings this server sends with, so the instructions
  // match its real traffic even when the defaults were changed.
  const osc::Config& cfg = settings.osc;
  std::string text = "Copied Tessaly.lua and Tessaly.xml into " + pluginDir.value_or("") +
                     " (shared folder " + base + ", plugin fingerprint " +
                     setup::PluginFingerprint(plugin::Script()) +
                     ").\nNow, in grandMA3 onPC:\n"
                     "1. Menu \u2192 In & Out \u2192 OSC: add an input on port " +
                     std::to_string(cfg.Port) +
                     " with \"Receive Command\" on, if there is none yet (Tessaly sends its "
                     "command lines to " +
                     cfg.Host + ":" + std::to_string(cfg.Port) + " at " + cfg.Address +
                     "). Leave its prefix empty, or set MA3_OSC_ADDRESS to /<prefix>/cmd: the "
                     "console drops every message outside its prefix.\n"
                     "2. Import Tessaly from the library into the Plugins pool (a new, empty "
                     "plugin does not load it). After every update, import it again: the show "
                     "keeps its own copy of the plugin.\n"
                     "Then call ma3_setup_status to test the connection.";
  // Server and plugin exchange files through one folder, so a difference here means that neither
  // finds the other's files. The copy has succeeded by then, so this is a note on a successful
  // result and not an error.
  if (const std::string shared = readback::SharedDir(); shared != base) {
    text += "\nNote: this server exchanges files with the plugin in " + shared +
            " (MA3_SHARED_DIR), but the installed plugin uses " + base +
            ". Clear MA3_SHARED_DIR or set it to that folder, or every read will time out.";
  }
  return mcp::toolOK(text);
}

}  // namespace

// The handlers keep query and settings by reference, so both must live as long as the server can
// call these tools. In return, the handlers read the settings at the time of each call.
void RegisterSetupTools(mcp::Server& s, readback::Query& query, const ServerSettings& settings) {
  AddTool(s, "Show the setup checklist", mcp::kReadHints,
          {"ma3_setup_status",
           "Show the setup checklist: whether the console plugin is installed and current, "
           "whether grandMA3 onPC runs and answers (a ping of the plugin, up to 5 s), and the next "
           "step in words. Call this first when a read times out.",
           {},
           [&query, &settings](const mcp::CallContext&) { return setupStatus(query, settings); }});
  mcp::Tool install{
      "ma3_install_plugin",
      "Copy Tessaly's console plugin (Tessaly.lua, Tessaly.xml) into grandMA3 onPC's plugin "
      "library on this computer, replacing older copies, and say what to do in the console "
      "afterwards (OSC input, loading the plugin). Needs confirm: true. Allowed in read-only mode: "
      "the library's files change no show until the user imports them.",
      {Param{ParamKind::kBoolean,
             "confirm",
             {mcp::Required(),
              mcp::Description("Must be true: the plugin files in the console's library are "
                               "written.")}}},
      [&settings](const mcp::CallContext& c) { return installPlugin(c.arguments, settings); },
      true};
  // Idempotent because a second run writes the same two files over the first copies.
  AddTool(s, "Install the console plugin", mcp::ToolHints{.destructive = false, .idempotent = true},
          std::move(install));
}

}  // namespace tessaly::server
