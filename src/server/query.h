// The read tools' one way to ask the console something: one plugin query through a
// readback::Query (in the server a cmdlog::LoggedQuery, which logs it).
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mcp/tool.h"
#include "readback/bridge.h"

namespace tessaly::server {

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

// The query as a tool result: the formatted data (formatData), or the failure flagged as an
// error (the plugin's failure as readback::PluginFailure says it).
mcp::ToolResult runQuery(readback::Query& query, const std::string& name,
                         const std::vector<nlohmann::json>& args);

}  // namespace tessaly::server
