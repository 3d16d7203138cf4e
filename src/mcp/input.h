// Internal to mcp: the serving loop's wait for input (input_posix.cpp, input_windows.cpp).
#pragma once

#include <cstddef>

#include "core/result.h"

namespace tessaly::mcp {

// Reads up to size bytes of inFd into buf, waiting until some arrive; 0 means end of input.
// When stopFd (-1: none) becomes readable first, fails with the text read from it (or
// "stopped"). Errors of the read: "read standard input: <cause>". Called by one thread.
[[nodiscard]] core::Result<size_t> ReadInput(int inFd, int stopFd, char* buf, size_t size);

}  // namespace tessaly::mcp
