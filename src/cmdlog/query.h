// The console's read path with its command-log entries: every plugin query asked through a
// LoggedQuery is logged as a "query" entry, by name without its arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmdlog/cmdlog.h"
#include "readback/bridge.h"

namespace tessaly::cmdlog {

// Asks inner and logs every query into log (Note: a failed log write fails nothing). The entry
// fails with the bridge's error, or with the plugin's own message when it answered ok=false.
// inner and log must outlive it; safe from any thread inner is safe from.
class LoggedQuery : public readback::Query {
 public:
  LoggedQuery(readback::Query& inner, Log& log) : inner_(inner), log_(log) {}

  core::Result<readback::Response> Ask(const std::string& name,
                                       const std::vector<nlohmann::json>& args,
                                       int timeoutMs) override;

 private:
  readback::Query& inner_;
  Log& log_;
};

}  // namespace tessaly::cmdlog
