// pgrepRunning through pgrep (Linux; macOS reads the process list through libproc).
#include "setup/claude_internal.h"
#include "setup/process.h"

namespace tessaly::setup {

bool pgrepRunning(const std::string& name) {
  auto res = RunProcess("pgrep", {"-x", name});
  return res && res->Success();
}

}  // namespace tessaly::setup
