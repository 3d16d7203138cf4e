// pgrepRunning through pgrep (Linux; macOS reads the process list through libproc).
#include "install/claude_internal.h"
#include "install/process.h"

namespace tessaly::install {

bool pgrepRunning(const std::string& name) {
  auto res = RunProcess("pgrep", {"-x", name});
  return res && res->Success();
}

}  // namespace tessaly::install
