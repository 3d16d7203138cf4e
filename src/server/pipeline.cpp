#include "server/pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cmdlog/cmdlog.h"
#include "commands/commands.h"
#include "core/integer.h"
#include "core/log.h"
#include "core/text.h"
#include "safety/safety.h"
#include "server/args.h"
#include "server/format.h"

namespace tessaly::server {

std::string guardCheck(const std::string& line, bool confirm, std::string_view trigger) {
  if (std::string p = commands::OneLineProblem(core::Quote(line), line); !p.empty()) {
    return p + ".";
  }
  if (confirm) return {};
  const safety::Verdict v = safety::Judge(line, trigger);
  if (!v.confirm) return {};
  if (v.destructive) {
    return core::Quote(line) +
           " looks destructive. Confirm intent with the user, then re-run with confirm=true.";
  }
  std::string where;
  if (!v.stored.empty()) where = " in the command it stores to run later, " + core::Quote(v.stored);
  return core::Quote(line) + ": " + core::Quote(v.word) + where +
         " is not a command Tessaly sends unasked (" + v.why +
         "); confirm with the user, then re-run with confirm=true.";
}

Sink SinkOf(const osc::Sender& sender) {
  return {.send = [&sender](std::string_view line) { return sender.Send(line); },
          .dest = sender.Dest()};
}

Writer::Writer(Sink sink, cmdlog::Log& log, readback::Query& query, Options opts)
    : sink_(std::move(sink)), log_(&log), query_(&query), opts_(std::move(opts)) {}

Writer Writer::Previewing() const {
  Writer w = *this;
  w.preview_ = true;
  return w;
}

safety::ReadOnlyMode Writer::readOnly() const { return safety::ReadOnly(opts_.readOnly); }

core::Status Writer::sendBatch(const std::vector<std::string>& lines) const {
  std::lock_guard batch(*sendMu_);
  for (size_t i = 0; i < lines.size(); ++i) {
    core::Status sent = sink_.send(lines[i]);
    cmdlog::Note(*log_, cmdlog::KindWrite, lines[i],
                 sent ? std::nullopt : std::optional<core::Error>(sent.error()));
    if (!sent) return sent;
    if (opts_.batchDelay.count() > 0 && i + 1 < lines.size()) opts_.pause(opts_.batchDelay);
  }
  return {};
}

core::Result<nlohmann::json> Writer::ask(const std::string& query,
                                         const std::vector<nlohmann::json>& args) const {
  return readback::AskData(*query_, query, args);
}

namespace {

// The read-only refusal, or the empty text when writes are allowed.
std::string readOnlyRefusal(const Writer& w) {
  const safety::ReadOnlyMode mode = w.readOnly();
  if (!mode.on) return {};
  return safety::ReadOnlyRefusal(mode, "send commands");
}

// "a", "a and b", "a, b and c".
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

std::string queryText(const readBack& rb) {
  std::string out = rb.query;
  for (const nlohmann::json& a : rb.args) out += " " + core::DefaultText(a);
  return out;
}

}  // namespace

std::optional<mcp::ToolResult> writeRefusal(const Writer& w, const std::vector<std::string>& lines,
                                            bool confirm) {
  if (std::string text = readOnlyRefusal(w); !text.empty()) return mcp::toolErr(text);
  for (const std::string& line : lines) {
    if (std::string reason = guardCheck(line, confirm, w.trigger()); !reason.empty()) {
      return mcp::toolErr("Refused (nothing sent): " + reason);
    }
  }
  if (std::string why = w.unreachable(); !why.empty()) return mcp::toolErr("Not sent: " + why);
  return std::nullopt;
}

std::vector<std::string> missingObjects(const readBack& rb,
                                        const core::Result<nlohmann::json>& data) {
  std::string owner;  // the object the query is about, as the plugin names it
  if (!rb.args.empty() && rb.query == "inspect_cues") {
    owner = "Sequence " + core::DefaultText(rb.args[0]);
  } else if (!rb.args.empty() && rb.query == "inspect_macro") {
    owner = "Macro " + core::DefaultText(rb.args[0]);
  } else {
    return {};
  }
  if (!data) {
    std::optional<std::string> said = readback::PluginMessage(data.error());
    if (said && *said == owner + " not found") return {owner};
    return {};
  }
  std::vector<std::string> out;
  if (rb.query == "inspect_cues") {
    const nlohmann::json& cues = argValue(*data, "cues");
    if (!cues.is_array()) return {};
    for (const nlohmann::json& cue : cues) {
      if (getString(cue, "error") == "not found")
        out.push_back(owner + " Cue " + getString(cue, "no"));
    }
    return out;
  }
  const std::optional<double> count = getFloat(*data, "lineCount");
  if (!count) return {};
  for (int64_t line = std::max(static_cast<int64_t>(*count) + 1, rb.firstLine); line <= rb.lastLine;
       ++line) {
    out.push_back("line " + std::to_string(line) + " of " + owner);
  }
  return out;
}

std::vector<std::string> unexpectedCommands(const readBack& rb,
                                            const core::Result<nlohmann::json>& data) {
  if (rb.query != "inspect_macro" || rb.commands.empty() || rb.args.empty() || !data) return {};
  const nlohmann::json& held = argValue(*data, "lines");
  if (!held.is_array()) return {};
  std::vector<std::string> out;
  for (size_t i = 0; i < rb.commands.size(); ++i) {
    const int64_t line = rb.firstLine + static_cast<int64_t>(i);
    for (const nlohmann::json& entry : held) {
      if (getInt(entry, "line") != line || !argValue(entry, "command").is_string()) continue;
      const std::string got = getString(entry, "command");
      if (got != rb.commands[i]) {
        out.push_back("line " + std::to_string(line) + " of Macro " +
                      core::DefaultText(rb.args[0]) + " holds " + core::Quote(got) + ", not " +
                      core::Quote(rb.commands[i]));
      }
    }
  }
  return out;
}

mcp::ToolResult previewWrite(const Writer& w, const std::vector<std::string>& lines, bool confirm,
                             const std::optional<readBack>& rb, const std::string& before) {
  const std::string n = std::to_string(lines.size());
  std::string text = "Preview only: nothing was sent. This call would send " + n +
                     " command line(s) to " + w.dest() + ", in this order:";
  size_t refused = 0;  // the first refused line, counted from 1
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string verdict = "may be sent";
    if (std::string unasked = guardCheck(lines[i], false, w.trigger()); !unasked.empty()) {
      if (std::string asked = guardCheck(lines[i], confirm, w.trigger()); asked.empty()) {
        verdict = "may be sent because confirm=true was given (without it: " + unasked + ")";
      } else {
        verdict = "refused: " + asked;
        if (refused == 0) refused = i + 1;
      }
    }
    text += "\n" + std::to_string(i + 1) + ". " + core::Quote(lines[i]) + " — " + verdict;
  }
  if (!before.empty()) text += "\n" + before;
  if (std::string ro = readOnlyRefusal(w); !ro.empty()) {
    text += "\nA real call would send nothing now: " + ro;
  } else if (refused > 0) {
    text += "\nA real call with these arguments would send nothing: line " +
            std::to_string(refused) + " is refused.";
  } else {
    text += "\nA real call with these arguments would send all " + n + " line(s).";
    if (rb) text += " Then it would read the result back (plugin query " + queryText(*rb) + ").";
  }
  return mcp::toolOK(text);
}

mcp::ToolResult runWriteVerify(const Writer& w, const std::vector<std::string>& lines, bool confirm,
                               const std::optional<readBack>& rb) {
  if (w.preview()) return previewWrite(w, lines, confirm, rb);
  if (auto refusal = writeRefusal(w, lines, confirm)) return *refusal;
  if (core::Status sent = w.sendBatch(lines); !sent) {
    return mcp::toolErr("OSC send failed: " + sent.error().Message());
  }
  const std::string n = std::to_string(lines.size());
  if (!rb) return mcp::toolOK("Sent " + n + " command(s) via " + w.dest() + ".");
  core::Result<nlohmann::json> data = w.ask(rb->query, rb->args);
  if (std::vector<std::string> missing = missingObjects(*rb, data); !missing.empty()) {
    std::string text = "The read-back shows that " + joinNames(missing) +
                       (missing.size() == 1 ? " does" : " do") +
                       " not exist on the console, so the command line(s) sent for " +
                       (missing.size() == 1 ? "it" : "them") + " changed nothing.";
    if (data) {
      text += " Sent " + n + " command(s). Read back from the console:\n" + formatData(*data);
    } else {
      text += " Sent " + n + " command(s).";
    }
    return mcp::toolErr(text);
  }
  if (!data) {
    return mcp::toolOK(
        "Sent " + n + " command(s), but reading the result back failed: " + data.error().Message());
  }
  if (std::vector<std::string> differ = unexpectedCommands(*rb, data); !differ.empty()) {
    return mcp::toolErr(
        "The read-back shows that the console holds another command than the one "
        "sent: " +
        joinNames(differ) + ". Sent " + n + " command(s). Read back from the console:\n" +
        formatData(*data));
  }
  return mcp::toolOK("Sent " + n + " command(s). Read back from the console:\n" +
                     formatData(*data));
}

mcp::ToolResult runWrite(const Writer& w, const std::vector<std::string>& lines, bool confirm) {
  return runWriteVerify(w, lines, confirm, std::nullopt);
}

}  // namespace tessaly::server
