#include "server/query.h"

#include "core/text.h"
#include "server/format.h"
#include "server/pipeline.h"

namespace tessaly::server {

namespace {

constexpr char kPluginFailedTag[] = "plugin answered ok=false";

std::string pluginFailure(const std::string& name, const std::string& message) {
  return "MA3 query " + core::Quote(name) + " failed: " + message;
}

}  // namespace

core::Result<readback::Response> LoggedQuery::Ask(const std::string& name,
                                                  const std::vector<nlohmann::json>& args,
                                                  int timeoutMs) {
  core::Result<readback::Response> answer = inner_.Ask(name, args, timeoutMs);
  logCommand(log_, cmdlog::KindQuery, name, queryErr(answer));
  return answer;
}

core::Result<readback::Response> ReachableQuery::Ask(const std::string& name,
                                                     const std::vector<nlohmann::json>& args,
                                                     int timeoutMs) {
  if (unreachable_) {
    if (std::string why = unreachable_(); !why.empty()) return core::Fail(std::move(why));
  }
  return inner_.Ask(name, args, timeoutMs);
}

std::optional<core::Error> queryErr(const core::Result<readback::Response>& answer) {
  if (!answer) return answer.error();
  if (!answer->OK) return core::Error(answer->Error);
  return std::nullopt;
}

core::Result<nlohmann::json> queryData(readback::Query& query, const std::string& name,
                                       const std::vector<nlohmann::json>& args) {
  core::Result<readback::Response> answer = query.Ask(name, args, kQueryTimeoutMs);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->OK) {
    return core::Fail(
        WrapAs(core::Error(answer->Error, kPluginFailedTag), pluginFailure(name, answer->Error)));
  }
  return std::move(answer->Data);
}

exports::QueryFunc dataOf(readback::Query& query) {
  return [&query](const std::string& name, const std::vector<nlohmann::json>& args) {
    return queryData(query, name, args);
  };
}

std::optional<std::string> pluginMessage(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Tag() == kPluginFailedTag) return e->Message();
  }
  return std::nullopt;
}

mcp::ToolResult runQuery(readback::Query& query, const std::string& name,
                         const std::vector<nlohmann::json>& args) {
  core::Result<readback::Response> answer = query.Ask(name, args, kQueryTimeoutMs);
  if (!answer) return mcp::toolErr(answer.error().Message());
  if (!answer->OK) return mcp::toolErr(pluginFailure(name, answer->Error));
  return mcp::toolOK(formatData(answer->Data));
}

}  // namespace tessaly::server
