// A console stand-in for the server's unit tests: answers plugin queries from a table, the way the
// plugin and the bridge answer, and records every query asked. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "readback/bridge.h"

namespace tessaly::server::fakes {

class FakeQuery : public readback::Query {
 public:
  struct Call {
    std::string name;
    std::vector<nlohmann::json> args;
    int timeoutMs = 0;
  };

  // How the console answers one query: data (ok=true), the plugin's failure (ok=false with
  // message), or no answer in time (the bridge's time-out error).
  struct Answer {
    enum Kind { kData, kPluginFails, kTimesOut } kind = kData;
    nlohmann::json data;
    std::string message;
  };
  static Answer Data(nlohmann::json data) { return {Answer::kData, std::move(data), {}}; }
  static Answer PluginFails(std::string message) {
    return {Answer::kPluginFails, nullptr, std::move(message)};
  }
  static Answer TimesOut() { return {Answer::kTimesOut, nullptr, {}}; }

  // The bridge's time-out message for timeoutMs, as the tools pass it on.
  static std::string TimeoutMessage(int timeoutMs) {
    return "read-back timed out after " + std::to_string(timeoutMs) + "ms (fake console)";
  }

  void Set(const std::string& name, Answer a) {
    std::lock_guard lock(mu_);
    answers_[name] = std::move(a);
  }

  // Runs before each answer, as the console's side effects of a query (writing an export).
  std::function<void(const std::string& name, const std::vector<nlohmann::json>& args)> onAsk;

  // A query without an answer in the table fails in the plugin with "unknown query: <name>".
  core::Result<readback::Response> Ask(const std::string& name,
                                       const std::vector<nlohmann::json>& args,
                                       int timeoutMs) override {
    Answer a = Answer{Answer::kPluginFails, nullptr, "unknown query: " + name};
    {
      std::lock_guard lock(mu_);
      calls_.push_back({name, args, timeoutMs});
      if (auto it = answers_.find(name); it != answers_.end()) a = it->second;
    }
    if (onAsk) onAsk(name, args);
    switch (a.kind) {
      case Answer::kData:
        return readback::Response{"id", true, std::move(a.data), ""};
      case Answer::kPluginFails:
        return readback::Response{"id", false, nullptr, std::move(a.message)};
      case Answer::kTimesOut:
        break;
    }
    return core::Fail(TimeoutMessage(timeoutMs));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Call> calls_;
};

}  // namespace tessaly::server::fakes
