#include "server/pipeline.h"

#include <chrono>
#include <thread>

#include "cmdlog/cmdlog.h"
#include "core/env.h"
#include "core/integer.h"
#include "core/log.h"
#include "core/text.h"
#include "safety/safety.h"

namespace tessaly::server {

namespace {

// MA3_BATCH_DELAY_MS as a pause: a decimal whole number above 0, else no pause.
std::chrono::milliseconds batchDelay() {
  const std::optional<int64_t> ms =
      core::ParseInt(core::Getenv("MA3_BATCH_DELAY_MS"), {.plus = false});
  if (!ms || *ms <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(*ms);
}

// The name of a control character for messages.
std::string controlName(unsigned char c) {
  switch (c) {
    case '\n':
      return "a line feed";
    case '\r':
      return "a carriage return";
    case '\t':
      return "a tab";
    case '\0':
      return "a NUL byte";
    default: {
      static const char* const kHex = "0123456789abcdef";
      return std::string("the control character \\x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
}

}  // namespace

std::string guardCheck(const std::string& line, bool confirm) {
  if (size_t at = safety::ControlCharacter(line); at != std::string::npos) {
    return core::Quote(line) + " holds " + controlName(static_cast<unsigned char>(line[at])) +
           ". A command line is one line without control characters: send each command as its "
           "own line.";
  }
  if (confirm || safety::Classify(line) != safety::ClassDestructive) return {};
  return core::Quote(line) +
         " looks destructive. Confirm intent with the user, then re-run with confirm=true.";
}

void logCommand(cmdlog::Log& log, const std::string& kind, const std::string& command,
                const std::optional<core::Error>& err) {
  cmdlog::Entry e;
  e.Kind = kind;
  e.Command = command;
  e.Success = !err.has_value();
  if (err) e.Error = err->Message();
  if (auto st = log.Record(std::move(e)); !st) {
    core::ServerLog("command log append failed: " + st.error().Message());
  }
}

void flushCommandLog(cmdlog::Log& log) {
  if (auto st = log.Flush(); !st) {
    core::ServerLog("command log append failed: " + st.error().Message());
  }
}

mcp::ToolResult runWriteVerify(const Writer& w, const std::vector<std::string>& lines, bool confirm,
                               const std::optional<readBack>& rb) {
  if (const safety::ReadOnlyMode mode = safety::ReadOnly(); mode.on) {
    return mcp::toolErr(safety::ReadOnlyRefusal(mode, "send commands"));
  }
  for (const std::string& line : lines) {
    if (std::string reason = guardCheck(line, confirm); !reason.empty()) {
      return mcp::toolErr("Refused (nothing sent): " + reason);
    }
  }
  const auto pause = batchDelay();
  std::unique_lock batch(*w.sendMu);
  for (size_t i = 0; i < lines.size(); ++i) {
    core::Status sent = w.send(lines[i]);
    logCommand(*w.log, cmdlog::KindWrite, lines[i],
               sent ? std::nullopt : std::optional<core::Error>(sent.error()));
    if (!sent) return mcp::toolErr("OSC send failed: " + sent.error().Message());
    if (pause.count() > 0 && i + 1 < lines.size()) w.pause(pause);
  }
  batch.unlock();
  const std::string n = std::to_string(lines.size());
  if (!rb) return mcp::toolOK("Sent " + n + " command(s) via " + w.dest + ".");
  core::Result<nlohmann::json> data = w.queryData(rb->query, rb->args);
  if (!data) {
    return mcp::toolOK(
        "Sent " + n + " command(s), but reading the result back failed: " + data.error().Message());
  }
  return mcp::toolOK("Sent " + n + " command(s). Read back from the console:\n" +
                     w.formatData(*data));
}

Writer NewWriter(const osc::Sender& sender, cmdlog::Log& log) {
  Writer w;
  w.log = &log;
  w.send = [&sender](const std::string& line) { return sender.Send(line); };
  w.dest = sender.Dest();
  return w;
}

mcp::ToolResult runWrite(const Writer& w, const std::vector<std::string>& lines, bool confirm) {
  return runWriteVerify(w, lines, confirm, std::nullopt);
}

}  // namespace tessaly::server
