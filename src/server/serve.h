// The MCP server role: start-up in the documented order, serving on standard input and output,
// and the exit status.
#pragma once

namespace tessaly::server {

inline constexpr const char* kServerName = "Tessaly";

// Runs the server until standard input ends (returns 0) or SIGINT/SIGTERM arrives (logs
// "server error: ..." and returns 1). Must be called before any other thread is started.
int RunServer();

}  // namespace tessaly::server
