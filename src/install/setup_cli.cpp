/*
 * Runs setup actions from the command line, writing to the streams it is given and returning an
 * exit status. The status command takes one snapshot and derives both the groups and the attention
 * line from it, so the two agree. Registering and unregistering turn an error into one line on err
 * and status 1. Each path flushes the stream it wrote to before returning.
 */
#include "install/setup_cli.h"

#include "install/claude.h"
#include "install/install.h"
#include "install/steps.h"

namespace tessaly::install {

int RunSetupStatus(std::ostream& out, std::string_view version, std::string_view pluginScript) {
  const Snapshot s = ComputeStatus(version, PluginFingerprint(pluginScript));
  for (const Group& g : Groups(s)) {
    out << g.Title << ": " << StateName(g.State()) << '\n';
    for (const Step& st : g.Steps) {
      out << "  [" << StateName(st.State) << "] " << st.Title << '\n';
      if (!st.Detail.empty()) out << "    " << st.Detail << '\n';
      if (!st.Action.empty()) out << "    \u2192 " << st.Action << '\n';
    }
  }
  if (std::string line = Attention(s); !line.empty()) out << "Attention: " << line << '\n';
  out.flush();
  return 0;
}

int RunRegisterClaude(std::ostream& out, std::ostream& err) {
  // An empty path is treated like an error, so that no entry with a blank command gets registered.
  auto self = ExecutablePath();
  if (!self || self->empty()) {
    err << "Registration failed: could not determine TessaLY's own path.\n";
    err.flush();
    return 1;
  }
  if (auto st = RegisterClaude(*self, DefaultSharedDir()); !st) {
    err << "Registration failed: " << st.error().Message() << '\n';
    err.flush();
    return 1;
  }
  out << "Registered Tessaly in " << ClaudeDesktopConfigPath()
      << ". Restart Claude Desktop to load it.\n";
  out.flush();
  return 0;
}

int RunUnregisterClaude(std::ostream& out, std::ostream& err) {
  auto removed = UnregisterClaude();
  if (!removed) {
    err << "could not remove TessaLY from Claude Desktop: " << removed.error().Message() << '\n';
    err.flush();
    return 1;
  }
  // Errors are handled above; false here means there was no entry, which still counts as success.
  if (*removed) {
    out << "Removed Tessaly from " << ClaudeDesktopConfigPath() << ".\n";
  } else {
    out << "Tessaly is not registered in " << ClaudeDesktopConfigPath() << "; nothing to remove.\n";
  }
  out.flush();
  return 0;
}

}  // namespace tessaly::install
