// The write pipeline: every tool that changes the console ends here. A batch of command lines is
// refused whole in read-only mode or when a destructive line lacks confirmation; otherwise the
// lines go out one datagram each, each send is logged, and the written objects may be read back.
//
// Thread-safe: one batch goes out whole (the writer's send lock is held from its first line to its
// last), so the lines of concurrent batches never interleave on the wire.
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

// Asks the console one query through the plugin and gives its decoded data.
using QueryFunc = std::function<core::Result<nlohmann::json>(const std::string&,
                                                             const std::vector<nlohmann::json>&)>;
// Renders read-back data as the text of a tool result.
using FormatFunc = std::function<std::string(const nlohmann::json&)>;

// What the pipeline writes through. Made once before serving and only read afterwards.
struct Writer {
  std::function<core::Status(const std::string&)> send;  // one command line, one datagram
  std::string dest;                                      // the sender's Dest()
  std::string trigger;         // the plugin trigger, which the guard lets through as a whole line
  cmdlog::Log* log = nullptr;  // required: where each send is logged; outlives the writer
  // Why nothing can receive a batch now (install::ReachCheck for the destination), asked
  // once per batch after the guards; a batch is refused with it, nothing sent or logged. Unset or
  // an empty text: send.
  std::function<std::string()> unreachable;
  QueryFunc queryData;    // needed only for batches with a read-back
  FormatFunc formatData;  // needed only for batches with a read-back
  // Waits the pause between two lines of a batch (MA3_BATCH_DELAY_MS); tests record it instead.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Held while one batch is sent; shared by copies of the writer.
  std::shared_ptr<std::mutex> sendMu = std::make_shared<std::mutex>();
  // A previewing writer sends nothing and asks nothing: runWriteVerify answers with the lines it
  // would send and the verdict on each (see previewWrite).
  bool preview = false;
};

// A writer that sends through sender and logs into log, which must both outlive it, and that
// refuses a batch when nothing on this computer listens at the sender's destination.
Writer NewWriter(const osc::Sender& sender, cmdlog::Log& log);

// Empty when the line may be sent; otherwise the refusal reason: the line holds a control
// character (whatever confirm says: a command line is one line), or confirm is false and the line
// holds a word that is not safe to send unasked (safety::Judge; trigger is let through whole). The
// reason names the line, the word and why it needs the user's confirmation.
std::string guardCheck(const std::string& line, bool confirm, std::string_view trigger = {});

// Records a command-log entry in log (written now, or queued when the log is deferred); a failed
// write is reported in the server's log, never raised.
void logCommand(cmdlog::Log& log, const std::string& kind, const std::string& command,
                const std::optional<core::Error>& err);

// Writes the entries queued in log; a failure is reported in the server's log, never raised.
void flushCommandLog(cmdlog::Log& log);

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
