// Role dispatch: the first argument that names a role wins; anything else starts the menu-bar
// application.
#include <string_view>

#include "core/log.h"
#include "server/serve.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--mcp") return tessaly::server::RunServer();
    if (arg == "--install-plugin") {
      // Interim placeholder until plugin installation lands in this build.
      tessaly::core::LogLine("tessaly: --install-plugin is not available in this build yet");
      return 1;
    }
  }
  // Interim placeholder until the menu-bar application lands in this build.
  tessaly::core::LogLine("tessaly: the menu-bar application is not available in this build yet; run with --mcp");
  return 1;
}
