// The setup command line: --setup-status prints the checklist, --register-claude and
// --unregister-claude do what the checklist's Register action and the Advanced area's
// Unregister do, without any window.
#pragma once

#include <ostream>
#include <string_view>

namespace tessaly::install {

// --setup-status: the checklist of ComputeStatus(version, PluginFingerprint(pluginScript)) with
// the application's own fields at their zero values. Per group "<Title>: <state>", per step
// "  [<state>] <Title>", then its detail and "→ <Action>" on lines indented by four blanks when
// present, and last "Attention: <line>" when there is one. Returns the exit status, 0.
int RunSetupStatus(std::ostream& out, std::string_view version, std::string_view pluginScript);

// --register-claude: RegisterClaude with the running executable's resolved path and
// DefaultSharedDir(). Success: "Registered Tessaly in <config path>. Restart Claude Desktop to
// load it." on out, returns 0. Failure: "Registration failed: <message>" on err, returns 1.
int RunRegisterClaude(std::ostream& out, std::ostream& err);

// --unregister-claude: UnregisterClaude. Success: "Removed Tessaly from <config path>." on out,
// or "Tessaly is not registered in <config path>; nothing to remove." when there was no entry;
// returns 0. Failure: "could not remove TessaLY from Claude Desktop: <message>" on err,
// returns 1.
int RunUnregisterClaude(std::ostream& out, std::ostream& err);

}  // namespace tessaly::install
