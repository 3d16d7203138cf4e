// The write pipeline: every tool that changes the console ends here. A batch of command lines is
// refused whole in read-only mode or when a destructive line lacks confirmation; otherwise the
// lines go out one datagram each, each send is logged, and the written objects may be read back.
//
// Thread-safe: one batch goes out whole (Writer::sendBatch), so the lines of concurrent batches
// never interleave on the wire.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmdlog/cmdlog.h"
#include "core/result.h"
#include "mcp/tool.h"
#include "osc/osc.h"
#include "readback/bridge.h"
#include "safety/safety.h"

namespace tessaly::server {

// A plugin query and its arguments, run after a batch to show what the console now holds.
// "inspect_cues" (sequence, cues...) and "inspect_macro" (macro) also tell whether the objects the
// batch addressed exist: see missingObjects.
struct readBack {
  std::string query;
  std::vector<nlohmann::json> args;
  // For "inspect_macro": the batch wrote lines firstLine..lastLine, which must exist afterwards
  // (none when lastLine is 0).
  int64_t firstLine = 1;
  int64_t lastLine = 0;
  // For "inspect_macro": the Command that lines firstLine, firstLine + 1, ... must hold afterwards,
  // as the console keeps it (commands::StoredCommand); the read-back is compared with it.
  std::vector<std::string> commands = {};
};

// Where the pipeline's command lines go, one datagram each.
struct Sink {
  std::function<core::Status(std::string_view line)> send;  // sends one command line
  std::string dest;  // the destination for messages, as osc::Sender::Dest() names it
};

// The sink that sends through sender, which must outlive it.
Sink SinkOf(const osc::Sender& sender);

// What the write tools write and read back through, made once before serving. Copies share the
// send lock (one batch at a time on the wire), the log and the query interface.
class Writer {
 public:
  struct Options {
    std::string trigger = readback::kDefaultTrigger;  // the guard lets it through as a whole line
    std::chrono::milliseconds batchDelay{0};          // the pause between two lines of a batch
    safety::ReadOnlySetting readOnly{};               // MA3_READ_ONLY's part of read-only mode
    // Why nothing can receive a batch now (setup::ReachCheck for the destination), asked once
    // per batch after the guards; a batch is refused with it, nothing sent or logged. Unset or an
    // empty text: send.
    std::function<std::string()> unreachable{};
    // Waits the pause between two lines; tests record it instead.
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
    };
  };

  // sink sends the lines; log gets an entry for each send; query answers the read-backs (the
  // server hands it a cmdlog::LoggedQuery, which logs them). log and query must outlive the
  // writer and its copies.
  Writer(Sink sink, cmdlog::Log& log, readback::Query& query, Options opts);

  // A copy that sends nothing and asks nothing: runWriteVerify answers with the lines it would
  // send and the verdict on each (see previewWrite).
  Writer Previewing() const;
  bool preview() const { return preview_; }

  const std::string& dest() const { return sink_.dest; }
  const std::string& trigger() const { return opts_.trigger; }

  // Why nothing can receive a batch now (Options::unreachable), or the empty text.
  std::string unreachable() const {
    return opts_.unreachable ? opts_.unreachable() : std::string();
  }

  // Read-only mode as it is now: the setting, and the read-only lock read at this call.
  safety::ReadOnlyMode readOnly() const;

  // Sends lines in order as one batch (no line of another batch between them), logging each send
  // and pausing between lines. Stops at the first failed send, with its error.
  core::Status sendBatch(const std::vector<std::string>& lines) const;

  // The data of a read-back query (readback::AskData).
  core::Result<nlohmann::json> ask(const std::string& query,
                                   const std::vector<nlohmann::json>& args) const;

 private:
  Sink sink_;
  cmdlog::Log* log_;
  readback::Query* query_;
  Options opts_;
  std::shared_ptr<std::mutex> sendMu_ = std::make_shared<std::mutex>();
  bool preview_ = false;
};

// Empty when the line may be sent; otherwise the refusal reason: the line holds a control
// character (commands::OneLineProblem, whatever confirm says: a command line is one line), or
// confirm is false and the line holds a word that is not safe to send unasked (safety::Judge;
// trigger is let through whole). The reason names the line, the word and why it needs the user's
// confirmation.
std::string guardCheck(const std::string& line, bool confirm, std::string_view trigger = {});

// The failure that refuses lines before anything is sent: read-only mode, the first line the
// guard refuses (see guardCheck), or nothing listening at the destination (Writer::unreachable).
// None when the lines may be sent.
std::optional<mcp::ToolResult> writeRefusal(const Writer& w, const std::vector<std::string>& lines,
                                            bool confirm);

// The objects a batch addressed that the read-back shows the console does not hold, by their
// console addresses ("Sequence 77", "Sequence 1 Cue 3.5", "Macro 77", "line 9 of Macro 5"): a
// sequence or macro the plugin answered "not found" for, a cue it listed as not found, macro lines
// beyond the macro's last. Empty when data shows them all, and for any other failure (a read-back
// that could not be done says nothing about what exists).
std::vector<std::string> missingObjects(const readBack& rb,
                                        const core::Result<nlohmann::json>& data);

// What a call would do, sending and asking nothing: each line with the guard's verdict, whether
// read-only mode refuses the batch, what a real call would then send, and the read-back it would
// run. before, when not empty, is a sentence on what a real call asks the console first.
// The lines of an "inspect_macro" read-back whose Command differs from what rb.commands says the
// batch stored, each as "line L of Macro M holds "X", not "Y""; empty when all match or the data
// does not say.
std::vector<std::string> unexpectedCommands(const readBack& rb,
                                            const core::Result<nlohmann::json>& data);

mcp::ToolResult previewWrite(const Writer& w, const std::vector<std::string>& lines, bool confirm,
                             const std::optional<readBack>& rb, const std::string& before = {});

// Sends lines (see the comment at the top). A previewing writer answers with previewWrite. When
// the read-back shows that objects the batch addressed do not exist (missingObjects), the result
// is an error naming them: their lines changed nothing.
mcp::ToolResult runWriteVerify(const Writer& w, const std::vector<std::string>& lines, bool confirm,
                               const std::optional<readBack>& rb);
mcp::ToolResult runWrite(const Writer& w, const std::vector<std::string>& lines, bool confirm);

}  // namespace tessaly::server
