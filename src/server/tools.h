// The server's tool declarations and handlers, registered on an MCP server.
#pragma once

#include "mcp/server.h"
#include "server/pipeline.h"

namespace tessaly::server {

// Registers the write tools that drive the programmer and executors and the raw command tool,
// in registration order. w must outlive the server.
void RegisterWriteTools(mcp::Server& s, const Writer& w);

}  // namespace tessaly::server
