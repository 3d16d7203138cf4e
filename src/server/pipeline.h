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
struct readBack {
  std::string query;
  std::vector<nlohmann::json> args;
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
  QueryFunc queryData;         // needed only for batches with a read-back
  FormatFunc formatData;       // needed only for batches with a read-back
  // Waits the pause between two lines of a batch (MA3_BATCH_DELAY_MS); tests record it instead.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Held while one batch is sent; shared by copies of the writer.
  std::shared_ptr<std::mutex> sendMu = std::make_shared<std::mutex>();
};

// A writer that sends through sender and logs into log, which must both outlive it.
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

mcp::ToolResult runWriteVerify(const Writer& w, const std::vector<std::string>& lines, bool confirm,
                               const std::optional<readBack>& rb);
mcp::ToolResult runWrite(const Writer& w, const std::vector<std::string>& lines, bool confirm);

}  // namespace tessaly::server
