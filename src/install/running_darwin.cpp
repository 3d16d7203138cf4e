// processRunning on macOS: pgrep, until the process list is read directly there too.
#include "install/claude_internal.h"

namespace tessaly::install {

bool processRunning(const std::string& name) { return pgrepRunning(name); }

}  // namespace tessaly::install
