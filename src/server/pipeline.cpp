/*
 * Carries a batch of command lines from a tool call to the console and turns the outcome into a
 * tool result. Every line passes the guards before the first one is sent, so a refusal never
 * leaves a batch half done. The lines then go out in order under the writer's lock, each attempt
 * is logged, and an optional query reads the result back. The answer to that query is checked
 * first for absent objects, then for macro lines holding other text. A preview runs the same
 * guards but returns before the lock, the log and the query are touched.
 */
#include "server/pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cmdlog/cmdlog.h"
#include "core/env.h"
#include "core/integer.h"
#include "core/log.h"
#include "core/text.h"
#include "safety/safety.h"
#include "server/args.h"
#include "server/query.h"

namespace tessaly::server {

namespace {

// MA3_BATCH_DELAY_MS as a pause: a decimal whole number above 0, else no pause.
std::chrono::milliseconds batchDelay() {
  // runWriteVerify calls this once per batch, so the pause stays the same between all lines of
  // that batch.
  const std::optional<int64_t> ms =
      core::ParseInt(core::Getenv("MA3_BATCH_DELAY_MS"), {.plus = false});
  // A zero result makes runWriteVerify skip the pause call altogether instead of waiting for no
  // time.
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
    default:
      return "the control character \\x" + core::Hex({&c, 1});
  }
}

}  // namespace

std::string guardCheck(const std::string& line, bool confirm, std::string_view trigger) {
  // Comes before confirm is looked at, so confirm=true cannot let a line break through and turn
  // one judged line into two.
  if (size_t at = safety::ControlCharacter(line); at != std::string::npos) {
    return core::Quote(line) + " holds " + controlName(static_cast<unsigned char>(line[at])) +
           ". A command line is one line without control characters: send each command as its "
           "own line.";
  }
  // Confirmation skips the word check entirely, so trigger only matters for unconfirmed lines.
  if (confirm) return {};
  const safety::Verdict v = safety::Judge(line, trigger);
  if (!v.confirm) return {};
  if (v.destructive) {
    return core::Quote(line) +
           " looks destructive. Confirm intent with the user, then re-run with confirm=true.";
  }
  std::string where;
  // For a line that stores a command, such as one setting KeyCmd to "Oops", the offending word
  // sits in the stored text, so the reason quotes that text as well.
  if (!v.stored.empty()) where = " in the command it stores to run later, " + core::Quote(v.stored);
  return core::Quote(line) + ": " + core::Quote(v.word) + where +
         " is not a command Tessaly sends unasked (" + v.why +
         "); confirm with the user, then re-run with confirm=true.";
}

// A log entry that cannot be written goes to the server log and is not returned: the result of the
// send must not depend on the bookkeeping.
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

// Like logCommand, reports a failure only in the server log; the caller gets no status.
void flushCommandLog(cmdlog::Log& log) {
  if (auto st = log.Flush(); !st) {
    core::ServerLog("command log append failed: " + st.error().Message());
  }
}

namespace {

// The read-only refusal, or the empty text when writes are allowed.
std::string readOnlyRefusal() {
  // Fetched once and handed on, so the refusal text describes the same mode that was tested.
  const safety::ReadOnlyMode mode = safety::ReadOnly();
  if (!mode.on) return {};
  return safety::ReadOnlyRefusal(mode, "send commands");
}

// "a", "a and b", "a, b and c".
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name gets " and ", the ones between get a comma: with three names, i = 1 adds ", "
    // and i = 2 adds " and ", since 2 + 1 == 3.
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// Shows the query as one line for the preview: inspect_cues with arguments 1 and 1 gives
// "inspect_cues 1 1".
std::string queryText(const readBack& rb) {
  std::string out = rb.query;
  for (const nlohmann::json& a : rb.args) out += " " + core::DefaultText(a);
  return out;
}

}  // namespace

std::optional<mcp::ToolResult> writeRefusal(const Writer& w, const std::vector<std::string>& lines,
                                            bool confirm) {
  // Read-only mode is tested before any line and without regard to confirm, so confirmation cannot
  // override it.
  if (std::string text = readOnlyRefusal(); !text.empty()) return mcp::toolErr(text);
  // The first refused line decides the result; later lines are not examined, unlike in
  // previewWrite, which judges each one.
  for (const std::string& line : lines) {
    if (std::string reason = guardCheck(line, confirm, w.trigger); !reason.empty()) {
      return mcp::toolErr("Refused (nothing sent): " + reason);
    }
  }
  return std::nullopt;
}

std::vector<std::string> missingObjects(const readBack& rb,
                                        const core::Result<nlohmann::json>& data) {
  // Also the start of the plugin's "not found" message, so its spelling must match the plugin's
  // for the comparison below to work.
  std::string owner;  // the object the query is about, as the plugin names it
  if (!rb.args.empty() && rb.query == "inspect_cues") {
    owner = "Sequence " + core::DefaultText(rb.args[0]);
  } else if (!rb.args.empty() && rb.query == "inspect_macro") {
    owner = "Macro " + core::DefaultText(rb.args[0]);
  } else {
    return {};
  }
  if (!data) {
    std::optional<std::string> said = pluginMessage(data.error());
    // Compares the whole message, so "Sequence 10 not found" is not taken as an answer about
    // Sequence 1. Other errors, such as a time-out, report nothing missing.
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
  const auto [count, known] = getFloat(*data, "lineCount");
  // An absent count is unknown, not zero; treating it as zero would declare every written line
  // missing.
  if (!known) return {};
  for (int64_t line = std::max(static_cast<int64_t>(count) + 1, rb.firstLine); line <= rb.lastLine;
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
      // A line the answer does not list, or lists without a text command, yields no difference.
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
                     " command line(s) to " + w.dest + ", in this order:";
  size_t refused = 0;  // the first refused line, counted from 1
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string verdict = "may be sent";
    // The guard runs first as if unconfirmed, to learn whether confirm matters for this line, then
    // with the real flag. "Delete Cue 1" with confirm=true fails the first and passes the second;
    // a line with a tab fails both.
    if (std::string unasked = guardCheck(lines[i], false, w.trigger); !unasked.empty()) {
      if (std::string asked = guardCheck(lines[i], confirm, w.trigger); asked.empty()) {
        verdict = "may be sent because confirm=true was given (without it: " + unasked + ")";
      } else {
        verdict = "refused: " + asked;
        if (refused == 0) refused = i + 1;
      }
    }
    text += "\n" + std::to_string(i + 1) + ". " + core::Quote(lines[i]) + " — " + verdict;
  }
  if (!before.empty()) text += "\n" + before;
  // Reported ahead of a refused line, in the same order as writeRefusal tests them.
  if (std::string ro = readOnlyRefusal(); !ro.empty()) {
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
  if (w.preview) return previewWrite(w, lines, confirm, rb);
  // The whole batch is judged before the lock is taken, so a refused one does not wait for others.
  if (auto refusal = writeRefusal(w, lines, confirm)) return *refusal;
  const auto pause = batchDelay();
  // Held through the pauses too; otherwise another batch could slip its lines in between.
  std::unique_lock batch(*w.sendMu);
  for (size_t i = 0; i < lines.size(); ++i) {
    core::Status sent = w.send(lines[i]);
    // Logged before the failure check, so a failed send leaves an entry with its error.
    logCommand(*w.log, cmdlog::KindWrite, lines[i],
               sent ? std::nullopt : std::optional<core::Error>(sent.error()));
    // Lines already sent stay sent, and no read-back follows. Returning releases the lock.
    if (!sent) return mcp::toolErr("OSC send failed: " + sent.error().Message());
    if (pause.count() > 0 && i + 1 < lines.size()) w.pause(pause);
  }
  // Released before the read-back, so a slow query does not hold up other batches.
  batch.unlock();
  const std::string n = std::to_string(lines.size());
  if (!rb) return mcp::toolOK("Sent " + n + " command(s) via " + w.dest + ".");
  core::Result<nlohmann::json> data = w.queryData(rb->query, rb->args);
  // Must come before the check for failed data: a plugin's "not found" arrives as an error, and
  // would otherwise be reported as a successful send with a failed read-back.
  if (std::vector<std::string> missing = missingObjects(*rb, data); !missing.empty()) {
    std::string text = "The read-back shows that " + joinNames(missing) +
                       (missing.size() == 1 ? " does" : " do") +
                       " not exist on the console, so the command line(s) sent for " +
                       (missing.size() == 1 ? "it" : "them") + " changed nothing.";
    if (data) {
      text += " Sent " + n + " command(s). Read back from the console:\n" + w.formatData(*data);
    } else {
      text += " Sent " + n + " command(s).";
    }
    return mcp::toolErr(text);
  }
  if (!data) {
    // Still a success, because the lines did go out and only their effect is unknown.
    return mcp::toolOK(
        "Sent " + n + " command(s), but reading the result back failed: " + data.error().Message());
  }
  if (std::vector<std::string> differ = unexpectedCommands(*rb, data); !differ.empty()) {
    return mcp::toolErr(
        "The read-back shows that the console holds another command than the one "
        "sent: " +
        joinNames(differ) + ". Sent " + n + " command(s). Read back from the console:\n" +
        w.formatData(*data));
  }
  return mcp::toolOK("Sent " + n + " command(s). Read back from the console:\n" +
                     w.formatData(*data));
}

Writer NewWriter(const osc::Sender& sender, cmdlog::Log& log) {
  Writer w;
  w.log = &log;
  // Captures sender by reference, and log is kept as a pointer, so both must outlive the writer.
  w.send = [&sender](const std::string& line) { return sender.Send(line); };
  w.dest = sender.Dest();
  return w;
}

mcp::ToolResult runWrite(const Writer& w, const std::vector<std::string>& lines, bool confirm) {
  return runWriteVerify(w, lines, confirm, std::nullopt);
}

}  // namespace tessaly::server
