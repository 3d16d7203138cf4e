// The MCP server role: start-up in the documented order, serving on standard input and output,
// and the exit status.
#pragma once

namespace tessaly::server {

inline constexpr const char* kServerName = "Tessaly";

// How serving ended. handlersRunning: request handlers may still be running and using what the
// server allocated for them, so the caller must end the process at once (std::_Exit) instead of
// returning from main.
struct ServeExit {
  int status = 0;
  bool handlersRunning = false;
};

// Runs the server until standard input ends ({0, false}) or SIGINT/SIGTERM arrives or serving
// fails (logs "server error: ..." and gives {1, true}). Must be called before any other thread is
// started.
ServeExit RunServer();

}  // namespace tessaly::server
