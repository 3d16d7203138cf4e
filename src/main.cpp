// Role dispatch: the first argument that names a role wins; anything else starts the menu-bar
// application.
#include <iostream>
#include <string_view>

#include "core/log.h"
#include "install/install.h"
#include "install/setup_cli.h"
#include "plugin/plugin.h"
#include "server/serve.h"
#ifdef TESSALY_HAVE_APP
#include "app/app.h"
#endif

int main(int argc, char** argv) {
  using namespace tessaly;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--mcp") return server::RunServer();
    if (arg == "--install-plugin") {
      return install::RunInstaller(plugin::Script(), plugin::Descriptor(), std::cerr);
    }
    if (arg == "--setup-status") {
      return install::RunSetupStatus(std::cout, server::kProgramVersion, plugin::Script());
    }
    if (arg == "--register-claude") return install::RunRegisterClaude(std::cout, std::cerr);
    if (arg == "--unregister-claude") return install::RunUnregisterClaude(std::cout, std::cerr);
  }
#ifdef TESSALY_HAVE_APP
  return app::Run(argc, argv);
#else
  // A build without the application (TESSALY_APP off, as in the MCP Bundle).
  core::LogLine(
      "tessaly: this build has no menu-bar application; run with --mcp or --install-plugin");
  return 1;
#endif
}
