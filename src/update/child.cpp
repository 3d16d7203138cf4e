/*
 * Carries the result of an updater run from a child process to its parent as one JSON object. The
 * two encoders write the child's side; RunChild starts the process and hands its result to
 * DecodeChildRun, which looks at how the process ended, then at the JSON and its ok flag, and
 * finally has ReadReport check the fields. Encoder and reader must agree on names and types, so a
 * change to one needs the same change in the other. Nothing is kept between calls.
 */
#include "update/child.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace tessaly::update {
namespace {

using nlohmann::json;

// Leading blank lines and indentation are skipped: "\n  oops\r\nmore" gives "oops". Text with
// nothing but white space gives an empty string, which DecodeChildRun uses to tell "no output"
// from garbage.
std::string FirstLine(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  const size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The string at key, or nullopt when it is absent or not a string.
std::optional<std::string> Text(const json& obj, const char* key) {
  auto it = obj.find(key);
  // The type is tested before get, which throws on a value that is not a string.
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The report in a completed run's object, or the name of the first field that is wrong.
core::Result<ChildReport> ReadReport(const json& obj) {
  ChildReport r;
  auto running = Text(obj, "running");
  auto location = Text(obj, "location");
  auto status = Text(obj, "status");
  if (!running) return core::Fail("no running version");
  if (!location) return core::Fail("no location");
  if (!status) return core::Fail("no status");
  r.running = *running;
  r.location = *location;
  r.status = *status;
  auto version = obj.find("version");
  // Null is a real answer, meaning up to date, but the key itself must be there: an absent version
  // is an error rather than "no update".
  if (version == obj.end() || (!version->is_null() && !version->is_string())) {
    return core::Fail("no version");
  }
  if (version->is_string()) r.version = version->get<std::string>();
  auto bundled = obj.find("bundled");
  if (bundled == obj.end() || !bundled->is_boolean()) return core::Fail("no bundled flag");
  r.bundled = bundled->get<bool>();
  // Optional, but strict once present: an empty installing is refused because ChildReport uses the
  // empty string for "nothing started", and target must come with it.
  if (obj.contains("installing")) {
    auto installing = Text(obj, "installing");
    auto target = Text(obj, "target");
    if (!installing || installing->empty() || !target) return core::Fail("bad installing");
    r.installing = *installing;
    r.target = *target;
  }
  return r;
}

}  // namespace

std::string EncodeChildReport(const ChildReport& report) {
  json obj = {{"ok", true},
              {"running", report.running},
              {"version", report.version ? json(*report.version) : json(nullptr)},
              {"bundled", report.bundled},
              {"location", report.location},
              {"status", report.status}};
  // A target without an installing version is not written.
  if (!report.installing.empty()) {
    obj["installing"] = report.installing;
    obj["target"] = report.target;
  }
  return core::EncodeJSON(obj);
}

std::string EncodeChildFailure(std::string_view message, std::string_view status) {
  return core::EncodeJSON(
      json{{"ok", false}, {"error", std::string(message)}, {"status", std::string(status)}});
}

core::Result<ChildReport> DecodeChildRun(const core::ProcessResult& run, std::string_view what,
                                         std::chrono::milliseconds timeout) {
  const std::string subject(what);
  using Stopped = core::ProcessResult::Stopped;
  // How the run ended is settled before its output is parsed, since a stopped or killed child may
  // have left half an object. Adding 999 rounds up: 1001 ms reads as 2 s, 25000 ms as 25 s.
  if (run.stopped == Stopped::kTimedOut) {
    return core::Fail(subject + " did not finish within " +
                      std::to_string((timeout.count() + 999) / 1000) + " s");
  }
  if (run.stopped == Stopped::kCancelled) {
    return core::Fail(subject + " was stopped: TessaLY is quitting");
  }
  if (run.stopped == Stopped::kTooMuchOutput) {
    return core::Fail(subject + " wrote more than " + std::to_string(kChildMaxOutput) + " bytes");
  }
  if (run.signal != 0) {
    return core::Fail(subject + " was killed by signal " + std::to_string(run.signal));
  }
  json obj;
  const bool parsed = core::ParseJSON(run.out, &obj);
  // A non-zero exit outranks the cause: exit status 1 with garbage on stdout and "boom" on stderr
  // gives "failed (exit status 1): boom". The cause is shown only when the child exited with 0.
  const auto unreadable = [&](const std::string& cause) -> core::Result<ChildReport> {
    if (run.exitStatus != 0) {
      std::string msg = subject + " failed (exit status " + std::to_string(run.exitStatus) + ")";
      if (std::string line = FirstLine(run.err); !line.empty()) msg += ": " + line;
      return core::Fail(std::move(msg));
    }
    return core::Fail(subject + " gave an unreadable answer: " + cause);
  };
  if (!parsed) {
    return unreadable(FirstLine(run.out).empty() ? "no output" : "not one JSON object");
  }
  if (!obj.is_object()) return unreadable("not one JSON object");
  auto ok = obj.find("ok");
  if (ok == obj.end() || !ok->is_boolean()) return unreadable("no ok flag");
  // The flag and the exit status must agree, here and for success below; the child's own message
  // is passed on only when they do.
  if (!ok->get<bool>()) {
    auto error = Text(obj, "error");
    if (!error || error->empty()) return unreadable("a failure without its message");
    if (run.exitStatus == 0) return unreadable("a failure with exit status 0");
    return core::Fail(*error);
  }
  if (run.exitStatus != 0) return unreadable("success with a failing exit status");
  auto report = ReadReport(obj);
  if (!report) return unreadable(report.error().Message());
  return report;
}

// Only a failure to start is worded here. Timeout and cancellation come back inside run, and
// DecodeChildRun needs the same timeout again for its message.
core::Result<ChildReport> RunChild(const std::string& executable,
                                   const std::vector<std::string>& args, std::string_view what,
                                   std::chrono::milliseconds timeout,
                                   const std::atomic<bool>* cancel) {
  auto run = core::RunProcessWithin(executable, args, {timeout, kChildMaxOutput, cancel});
  if (!run) return core::Fail(std::string(what) + " could not start: " + run.error().Message());
  return DecodeChildRun(*run, what, timeout);
}

}  // namespace tessaly::update
