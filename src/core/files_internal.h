// What the platform files of core/files.h share.
#pragma once

#include <string>

#include "core/files.h"

namespace tessaly::core {

// ReadFile's work once fd is open on path: the kind checks and the bounded read.
[[nodiscard]] Result<std::string> ReadOpenFile(int fd, const std::string& path,
                                               const ReadOptions& options);

}  // namespace tessaly::core
