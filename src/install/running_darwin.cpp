// processRunning on macOS: pgrep, until the process list is read directly there too.
#include "install/claude_internal.h"

namespace tessaly::install {

bool processRunning(const std::string& name) { return pgrepRunning(name); }

bool anyProcessRunning(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (pgrepRunning(std::string(name))) return true;
  }
  return false;
}

}  // namespace tessaly::install
