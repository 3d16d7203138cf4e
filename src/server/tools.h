// The server's tool declarations and handlers, registered on an MCP server.
#pragma once

#include "mcp/server.h"
#include "readback/bridge.h"
#include "server/pipeline.h"

namespace tessaly::server {

// Registers the write tools that drive the programmer and executors and the raw command tool,
// in registration order. w must outlive the server.
void RegisterWriteTools(mcp::Server& s, const Writer& w);

// The shared "verify" parameter of the macro and cue tools, made once.
const mcp::Param& VerifyParam();

// The macro and cue tools, which read back what they wrote unless verify is false.
void RegisterMacroCueTools(mcp::Server& s, const Writer& w);

// The read tools, then the resources and the resource template. bridge must outlive the server.
void RegisterReadTools(mcp::Server& s, readback::Bridge& bridge);
void RegisterResources(mcp::Server& s, readback::Bridge& bridge);

}  // namespace tessaly::server
