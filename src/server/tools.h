// The server's tool declarations and handlers, registered on an MCP server.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mcp/server.h"
#include "readback/bridge.h"
#include "server/pipeline.h"
#include "server/settings.h"

namespace tessaly::server {

// Registers tool on s under a short human-readable title and with the hints that describe its
// effects (see mcp::ToolHints).
inline void AddTool(mcp::Server& s, std::string title, mcp::ToolHints hints, mcp::Tool tool) {
  tool.title = std::move(title);
  tool.hints = hints;
  s.AddTool(std::move(tool));
}

// The "preview" parameter that every tool sending command lines carries.
const mcp::Param& PreviewParam();

// Registers the tool that make builds for w under title and hints, as AddTool does, with the
// "preview" parameter added. A call with preview true runs the same handler on a previewing copy
// of w (Writer::preview), so it answers with the lines a real call would send and the verdict on
// each, and sends and asks nothing; any value of preview other than true, false or absent is an
// argument error. The copy lives as long as the tool; w must outlive the server.
void AddWriteTool(mcp::Server& s, std::string title, mcp::ToolHints hints, const Writer& w,
                  const std::function<mcp::Tool(const Writer&)>& make);

// Registers the write tools that drive the programmer and executors and the raw command tool,
// in registration order. w must outlive the server.
void RegisterWriteTools(mcp::Server& s, const Writer& w);

// The shared "verify" parameter of the macro and cue tools, made once.
const mcp::Param& VerifyParam();

// The macro and cue tools, which read back what they wrote unless verify is false.
void RegisterMacroCueTools(mcp::Server& s, const Writer& w);

// The read tools with their titles and hints, in registration order, asking through query (which
// must outlive them).
std::vector<mcp::Tool> ReadTools(readback::Query& query);

// The resources, in registration order, and the template of a sequence's cues, reading through
// query (which must outlive them). A cues URI naming a sequence the console does not have reads
// as a resource that does not exist (mcp::ResourceNotFound).
std::vector<mcp::Resource> ReadResources(readback::Query& query);
mcp::ResourceTemplate CuesTemplate(readback::Query& query);

// The read tools, then the resources and the resource template. query must outlive the server.
void RegisterReadTools(mcp::Server& s, readback::Query& query);
void RegisterResources(mcp::Server& s, readback::Query& query);

// ma3_setup_status (the setup checklist, with a ping of the plugin through query, as settings
// make it: their OSC port, read-only setting and problems) and ma3_install_plugin (what
// --install-plugin does, with confirm, refused in read-only mode). query and settings must
// outlive the server.
void RegisterSetupTools(mcp::Server& s, readback::Query& query, const ServerSettings& settings);

}  // namespace tessaly::server
