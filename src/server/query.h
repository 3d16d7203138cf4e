// The read tools' one way to ask the console something: one plugin query through a
// readback::Query (in the server a cmdlog::LoggedQuery, which logs it).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "mcp/tool.h"
#include "readback/bridge.h"

namespace tessaly::server {

// The query as a tool result: the formatted data (formatData), or the failure flagged as an
// error (the plugin's failure as readback::PluginFailure says it).
mcp::ToolResult runQuery(readback::Query& query, const std::string& name,
                         const std::vector<nlohmann::json>& args);

}  // namespace tessaly::server
