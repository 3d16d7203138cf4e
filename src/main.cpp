// Role dispatch: the first argument that names a role wins; anything else starts the menu-bar
// application.
#include <iostream>
#include <string_view>

#include "core/log.h"
#include "install/install.h"
#include "install/setup_cli.h"
#include "plugin/plugin.h"
#include "server/serve.h"
#include "version.h"

int main(int argc, char** argv) {
  using namespace tessaly;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--mcp") return server::RunServer();
    if (arg == "--install-plugin") {
      return install::RunInstaller(plugin::Script(), plugin::Descriptor(), std::cerr);
    }
    if (arg == "--setup-status") {
      return install::RunSetupStatus(std::cout, kVersion, plugin::Script());
    }
    if (arg == "--register-claude") return install::RunRegisterClaude(std::cout, std::cerr);
    if (arg == "--unregister-claude") return install::RunUnregisterClaude(std::cout, std::cerr);
  }
  // Interim placeholder until the menu-bar application lands in this build.
  core::LogLine(
      "tessaly: this build has no menu-bar application yet; run with --mcp or --install-plugin");
  return 1;
}
