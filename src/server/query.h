// The server's only ways to ask the console something: one plugin query through a
// readback::Query, logged as a "query" entry in the command log.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmdlog/cmdlog.h"
#include "core/result.h"
#include "exports/exports.h"
#include "mcp/tool.h"
#include "readback/bridge.h"

namespace tessaly::server {

inline constexpr int kQueryTimeoutMs = 5000;

// The query path of the tools: asks inner and logs every query, by name without its arguments,
// as a "query" entry in log (a failed log write goes to the server's log and fails nothing).
// inner and log must outlive it; safe from any thread inner is safe from.
class LoggedQuery : public readback::Query {
 public:
  LoggedQuery(readback::Query& inner, cmdlog::Log& log) : inner_(inner), log_(log) {}

  core::Result<readback::Response> Ask(const std::string& name,
                                       const std::vector<nlohmann::json>& args,
                                       int timeoutMs) override;

 private:
  readback::Query& inner_;
  cmdlog::Log& log_;
};

// The query path with the console's presence checked first: when unreachable() gives a reason
// (see Writer::unreachable), Ask fails with it at once and asks inner nothing, so no request is
// written, no trigger sent and nothing logged. inner must outlive it; safe from any thread inner
// and unreachable are safe from.
class ReachableQuery : public readback::Query {
 public:
  ReachableQuery(readback::Query& inner, std::function<std::string()> unreachable)
      : inner_(inner), unreachable_(std::move(unreachable)) {}

  core::Result<readback::Response> Ask(const std::string& name,
                                       const std::vector<nlohmann::json>& args,
                                       int timeoutMs) override;

 private:
  readback::Query& inner_;
  std::function<std::string()> unreachable_;
};

// The bridge's error, or the plugin's own message when it answered ok=false, or none.
std::optional<core::Error> queryErr(const core::Result<readback::Response>& answer);

// The query's data (asked with kQueryTimeoutMs); the failure of the answer unchanged; or "MA3
// query %q failed: %s" (see pluginMessage).
core::Result<nlohmann::json> queryData(readback::Query& query, const std::string& name,
                                       const std::vector<nlohmann::json>& args);

// queryData on query as a function; query must outlive it.
exports::QueryFunc dataOf(readback::Query& query);

// The plugin's own message when err is (or wraps) a failure of queryData for a query that ran
// and failed in the plugin; none for any other error.
std::optional<std::string> pluginMessage(const core::Error& err);

// The same as a tool result: the formatted data, or the failure flagged as an error.
mcp::ToolResult runQuery(readback::Query& query, const std::string& name,
                         const std::vector<nlohmann::json>& args);

}  // namespace tessaly::server
