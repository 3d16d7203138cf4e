// The server's only ways to ask the console something: one plugin query through the bridge,
// logged as a "query" entry in the command log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "mcp/tool.h"
#include "readback/bridge.h"

namespace tessaly::server {

inline constexpr int kQueryTimeoutMs = 5000;

// The bridge's error, or the plugin's own message when it answered ok=false, or none.
std::optional<core::Error> queryErr(const core::Result<readback::Response>& answer);

// The query's data; the bridge's error unchanged; or "MA3 query %q failed: %s" (see
// pluginMessage).
core::Result<nlohmann::json> queryData(readback::Bridge& bridge, const std::string& name,
                                       const std::vector<nlohmann::json>& args);

// The plugin's own message when err is (or wraps) a failure of queryData for a query that ran
// and failed in the plugin; none for any other error.
std::optional<std::string> pluginMessage(const core::Error& err);

// The same as a tool result: the formatted data, or the failure flagged as an error.
mcp::ToolResult runQuery(readback::Bridge& bridge, const std::string& name,
                         const std::vector<nlohmann::json>& args);

}  // namespace tessaly::server
