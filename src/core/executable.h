// The running program's own file.
#pragma once

#include <string>

#include "core/result.h"

namespace tessaly::core {

// The absolute path of the running program's executable, with links resolved where the system
// allows (Windows: the path the module was loaded from). Errors name the system's cause:
// "find the running program's path: <reason>".
[[nodiscard]] Result<std::string> ExecutablePath();

}  // namespace tessaly::core
