// The setup command line: --setup-status prints the checklist, --register-claude and
// --unregister-claude do what the checklist's Register action and the Advanced area's
// Unregister do, without any window.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "setup/steps.h"

namespace tessaly::setup {

// Where a checklist is read: on the command line (--setup-status) or in the chat, through the
// MCP server's ma3_setup_status tool.
enum class SetupSurface { kCommandLine, kChat };

// What the user runs or does for step on that surface: a command, a tool or a place in the
// console, in words. Empty for a step that is done or waiting on an earlier one, and for the
// Claude Desktop steps in the chat (the chat itself proves them).
std::string StepHowTo(const Step& step, SetupSurface where);

// The checklist as text: per group "<Title>: <state>", per step "  [<state>] <Title>", then its
// detail and, indented by four blanks, "→ <Action>: <how>" (or "→ <how>", "→ <Action>") when
// there is an action or a StepHowTo text.
std::string FormatChecklist(const std::vector<Group>& groups, SetupSurface where);

// --setup-status: FormatChecklist of ComputeStatus(version, PluginFingerprint(pluginScript)),
// with the application's own fields at their zero values, for the command line; then the
// read-only line when read-only mode is on; last "Attention: <line>" when there is one. Returns the
// exit status, 0.
int RunSetupStatus(std::ostream& out, std::string_view version, std::string_view pluginScript);

// --register-claude: RegisterClaude with the running executable's resolved path and
// DefaultSharedDir(). Success: RegisteredMessage (which names every value of a previous entry
// that Tessaly's replaced or dropped) on out, returns 0. Failure: "Registration failed: <message>"
// on err, returns 1.
int RunRegisterClaude(std::ostream& out, std::ostream& err);

// --unregister-claude: UnregisterClaude. Success: "Removed Tessaly from <config path>." on out,
// or "Tessaly is not registered in <config path>; nothing to remove." when there was no entry;
// returns 0. Failure: "could not remove TessaLY from Claude Desktop: <message>" on err,
// returns 1.
int RunUnregisterClaude(std::ostream& out, std::ostream& err);

}  // namespace tessaly::setup
