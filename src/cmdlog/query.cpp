/*
 * Logs only after inner_ has answered, so both kinds of failure, no answer at all or an answer
 * with OK false, reach the log while the caller gets the answer unchanged.
 */
#include "cmdlog/query.h"

namespace tessaly::cmdlog {

core::Result<readback::Response> LoggedQuery::Ask(const std::string& name,
                                                  const std::vector<nlohmann::json>& args,
                                                  int timeoutMs) {
  core::Result<readback::Response> answer = inner_.Ask(name, args, timeoutMs);
  std::optional<core::Error> err;
  if (!answer) {
    err = answer.error();
  } else if (!answer->OK) {
    err = core::Error(answer->Error);
  }
  Note(log_, KindQuery, name, err);
  return answer;
}

}  // namespace tessaly::cmdlog
