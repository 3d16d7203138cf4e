/*
 * Puts a presence check in front of plugin queries and turns each query's outcome into one tool
 * result.
 */
#include "server/query.h"

#include "server/format.h"

namespace tessaly::server {

core::Result<readback::Response> ReachableQuery::Ask(const std::string& name,
                                                     const std::vector<nlohmann::json>& args,
                                                     int timeoutMs) {
  // The function may be empty, as RunServer leaves it when the OSC settings have a problem;
  // calling it then would throw std::bad_function_call.
  if (unreachable_) {
    if (std::string why = unreachable_(); !why.empty()) return core::Fail(std::move(why));
  }
  return inner_.Ask(name, args, timeoutMs);
}

mcp::ToolResult runQuery(readback::Query& query, const std::string& name,
                         const std::vector<nlohmann::json>& args) {
  core::Result<readback::Response> answer = query.Ask(name, args, readback::kQueryTimeoutMs);
  if (!answer) return mcp::toolErr(answer.error().Message());
  // An answer can arrive and still carry the plugin's own failure.
  if (!answer->OK) return mcp::toolErr(readback::PluginFailure(name, answer->Error));
  return mcp::toolOK(formatData(answer->Data));
}

}  // namespace tessaly::server
