#include "server/query.h"

#include "cmdlog/cmdlog.h"
#include "core/text.h"
#include "server/format.h"
#include "server/pipeline.h"

namespace tessaly::server {

namespace {

core::Result<readback::Response> ask(readback::Bridge& bridge, const std::string& name,
                                     const std::vector<nlohmann::json>& args) {
  core::Result<readback::Response> answer = bridge.Query(name, args, kQueryTimeoutMs);
  logCommand(cmdlog::KindQuery, name, queryErr(answer));
  return answer;
}

constexpr char kPluginFailedTag[] = "plugin answered ok=false";

std::string pluginFailure(const std::string& name, const std::string& message) {
  return "MA3 query " + core::Quote(name) + " failed: " + message;
}

}  // namespace

std::optional<core::Error> queryErr(const core::Result<readback::Response>& answer) {
  if (!answer) return answer.error();
  if (!answer->OK) return core::Error(answer->Error);
  return std::nullopt;
}

core::Result<nlohmann::json> queryData(readback::Bridge& bridge, const std::string& name,
                                       const std::vector<nlohmann::json>& args) {
  core::Result<readback::Response> answer = ask(bridge, name, args);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->OK) {
    return core::Fail(
        WrapAs(core::Error(answer->Error, kPluginFailedTag), pluginFailure(name, answer->Error)));
  }
  return std::move(answer->Data);
}

std::optional<std::string> pluginMessage(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Tag() == kPluginFailedTag) return e->Message();
  }
  return std::nullopt;
}

mcp::ToolResult runQuery(readback::Bridge& bridge, const std::string& name,
                         const std::vector<nlohmann::json>& args) {
  core::Result<readback::Response> answer = ask(bridge, name, args);
  if (!answer) return mcp::toolErr(answer.error().Message());
  if (!answer->OK) return mcp::toolErr(pluginFailure(name, answer->Error));
  return mcp::toolOK(formatData(answer->Data));
}

}  // namespace tessaly::server
