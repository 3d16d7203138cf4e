// The command log: commands.jsonl, one compact JSON object per line, oldest first, in the
// directory the caller passes (paths::CommandLogDir(): the shared directory, or the state folder
// while that lies in a console library that does not exist; readers use paths::CommandLogPath()).
// Every command line sent to the console and every plugin query is appended; the file trims itself
// to its last entries once it grows past a size threshold.
//
// Threads and processes: Append and ReadAll may be called from any thread of any process at the
// same time. Appends and trims coordinate through an advisory lock (flock) on the sibling file
// commands.jsonl.lock, held exclusively by an append while it writes and by a trim from its read
// to its rename. So concurrent appends never tear a line, a failed append can cut off what it
// wrote, and a trim never drops an entry appended after its read. ReadAll takes no lock: it sees
// the file before or after a trim's rename, and skips a half-written or torn line.
//
// Writing goes through a Log object, owned by whoever logs (the server makes one and hands it to
// the code that sends and queries; a test makes its own). Nothing about logging is process-wide:
// two Log objects share only the file and its lock. A server that answers many calls at once
// makes its log deferred, so entries are queued and written together (Flush) before it answers.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "paths/paths.h"

namespace tessaly::cmdlog {

// What was logged: KindWrite (a command line sent over OSC) or KindQuery (a plugin query).
using Kind = std::string;
inline constexpr const char* KindWrite = "write";
inline constexpr const char* KindQuery = "query";

// One log record, with its JSON keys "time", "kind", "command", "success", "error".
struct Entry {
  // When the entry was logged; the zero value (the clock's epoch) means unset, and Append then
  // fills in the current time.
  std::chrono::system_clock::time_point Time{};
  cmdlog::Kind Kind;    // qualified: the member reuses the type's name
  std::string Command;  // the command line, or the query name without its arguments
  bool Success = false;
  std::string Error;  // empty on success; the "error" key is left out when empty
  // The zone offset the time was recorded in (east of UTC), as read by ReadAll; zero for "Z" and
  // for entries not read from a file. Not written: EncodeEntry uses the local offset.
  std::chrono::seconds UTCOffset{0};
};

// The entries read, in file order, and the error that stopped reading, if any. On an error the
// entries are those decoded before it.
struct ReadResult {
  std::vector<Entry> entries;
  std::optional<core::Error> err;
};

// The file name of the log in its directory, and the size bounds the log keeps itself within.
inline constexpr const char* FileName = paths::kCommandLogFile;
inline constexpr long long TrimThreshold = 204800;  // a file larger than this after an append...
inline constexpr size_t KeepEntries = 500;          // ...is rewritten to its last 500 entries
inline constexpr size_t MaxLineBytes = 1 << 20;     // most bytes of one line with its LF

// The command log in one directory. Every method may be called from any thread.
class Log {
 public:
  // Whether Record writes at once (kImmediate) or queues until the next Flush (kDeferred).
  enum class Mode { kImmediate, kDeferred };

  // Names the folder of the log at the moment of a write, or why there is none.
  using Locator = std::function<core::Result<std::string>()>;

  // A log in dir; nothing is created until the first write.
  explicit Log(std::string dir, Mode mode = Mode::kImmediate);
  // A log in the folder locate names at each write (it may move, e.g. from the state folder to
  // the shared folder once the console's library appears); a locator error fails that write.
  explicit Log(Locator locate, Mode mode = Mode::kImmediate);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  Mode mode() const { return mode_; }

  // Appends e to commands.jsonl in the directory, creating it (0755, with parents) and the file
  // (0644) as needed. The line goes in whole or not at all: a write that fails part-way (a full
  // disk, a file size limit) is cut off again, and when the file ends inside a line (torn
  // earlier) the entry starts on a new line, so a torn line never takes a good entry with it.
  // Returns an error exactly when the entry is not in the file.
  //
  // Then, when the file is larger than TrimThreshold, rewrites it to its last KeepEntries
  // decodable entries (through commands.jsonl.tmp and a rename; undecodable and over-long lines
  // are dropped). A trim that fails does not fail the append: it is written once to the server's
  // log ("command log trim failed ...") and not tried again by this Log until the file has grown
  // by another 64 KiB, so that a log which cannot be trimmed is not read whole on every append. A
  // trim that finds n <= KeepEntries entries is not tried again until the file has grown by what
  // KeepEntries - n + 1 more lines take at the least.
  [[nodiscard]] core::Status Append(Entry e);

  // Queues e without writing it: the entry reaches the file with the next Flush, in queue order.
  // Never blocks on the file. For a server that answers only after calling Flush, so that an
  // answer never reports a command whose entry is not yet written while the entries of many
  // calls share one write.
  void Queue(Entry e);

  // Writes every entry queued so far with one append, as Append writes one (all of them or none,
  // and trims the same way); on an error the entries are not queued again. Flushes run one at a
  // time, in the order they are called.
  [[nodiscard]] core::Status Flush();

  // Queue in kDeferred mode (always success), Append in kImmediate mode.
  [[nodiscard]] core::Status Record(Entry e);

 private:
  // The trim that failed or had nothing to drop: the file (device and inode), its size then and
  // the growth that makes a new try worth it.
  struct TrimHold {
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    long long size = 0;
    long long growth = 0;
  };

  core::Status appendLines(const std::string& lines);
  bool trimDue(long long size, unsigned long long dev, unsigned long long ino);
  void holdTrim(const std::string& path, long long growth);

  const Locator locate_;
  const Mode mode_;
  std::mutex mu_;       // guards queued_ and hold_
  std::string queued_;  // lines with their line feeds, in queue order
  std::optional<TrimHold> hold_;
  std::mutex flushMu_;  // one flush at a time
};

// Reads every decodable entry of the file at path, oldest first. Blank, partial and malformed
// lines, lines that are not objects and lines with values of the wrong type are skipped. A missing
// file gives no entries and no error. A read error, or a line that does not fit in MaxLineBytes
// together with its line feed, stops the reading: the entries before it come with the error.
ReadResult ReadAll(const std::string& path);

// The path of the log in dir: dir + "/commands.jsonl".
std::string Path(const std::string& dir);

// The line for e without its line feed: keys in the order time, kind, command, success, error
// (left out when empty), no blanks; the time in RFC 3339 with the local offset; <, > and & as
// \u003c, \u003e, \u0026. An unset Time is written as the epoch; a Log fills it in first.
std::string EncodeEntry(const Entry& e);

// Records an entry of kind for command, failed with err's message when err is given (written
// now, or queued when log is deferred). A failed write is reported in the server's log, never
// raised: logging never fails what it logs.
void Note(Log& log, const Kind& kind, const std::string& command,
          const std::optional<core::Error>& err);

// Writes the entries queued in log; a failure is reported in the server's log, never raised.
void FlushOrReport(Log& log);

}  // namespace tessaly::cmdlog
