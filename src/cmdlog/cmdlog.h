// The command log: commands.jsonl, one compact JSON object per line, oldest first, in the
// directory the caller passes (the shared directory). Every command line sent to the console and
// every plugin query is appended; the file trims itself to its last entries once it grows past
// a size threshold.
//
// Threads and processes: Append and ReadAll may be called from any thread of any process at the
// same time. Appends and trims coordinate through an advisory lock (flock) on the sibling file
// commands.jsonl.lock, held exclusively by an append while it writes and by a trim from its read
// to its rename. So concurrent appends never tear a line, a failed append can cut off what it
// wrote, and a trim never drops an entry appended after its read. ReadAll takes no lock: it sees
// the file before or after a trim's rename, and skips a half-written or torn line. A server that
// answers many calls at once queues its entries (Queue) and writes them together (Flush) before it
// answers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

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
inline constexpr const char* FileName = "commands.jsonl";
inline constexpr long long TrimThreshold = 204800;  // a file larger than this after an append...
inline constexpr size_t KeepEntries = 500;          // ...is rewritten to its last 500 entries
inline constexpr size_t MaxLineBytes = 1 << 20;     // most bytes of one line with its LF

// Appends e to commands.jsonl in dir, creating dir (0755, with parents) and the file (0644) as
// needed. The line goes in whole or not at all: a write that fails part-way (a full disk, a file
// size limit) is cut off again, and when the file ends inside a line (torn earlier) the entry
// starts on a new line, so a torn line never takes a good entry with it. Returns an error exactly
// when the entry is not in the file.
//
// Then, when the file is larger than TrimThreshold, rewrites it to its last KeepEntries decodable
// entries (through commands.jsonl.tmp and a rename; undecodable and over-long lines are dropped).
// A trim that fails does not fail the append: it is written once to the server's log
// ("command log trim failed ...") and not tried again by this process until the file has grown by
// another 64 KiB, so that a log which cannot be trimmed is not read whole on every append. A trim
// that finds n <= KeepEntries entries is not tried again until the file has grown by what
// KeepEntries - n + 1 more lines take at the least.
[[nodiscard]] core::Status Append(const std::string& dir, Entry e);

// Queues e for the log in dir without writing it: the entry reaches the file with the next Flush
// in this process, in queue order. Never blocks on the file. For a server that answers only after
// calling Flush, so that an answer never reports a command whose entry is not yet written while
// the entries of many calls share one write.
void Queue(const std::string& dir, Entry e);

// Writes every entry queued so far, each log's entries with one append as Append writes one (all
// of them or none, and trims the same way); returns the first error met, and the entries that
// failed are not queued again. Safe from any thread: flushes run one at a time, in the order they
// are called.
[[nodiscard]] core::Status Flush();

// Reads every decodable entry of the file at path, oldest first. Blank, partial and malformed
// lines, lines that are not objects and lines with values of the wrong type are skipped. A missing
// file gives no entries and no error. A read error, or a line that does not fit in MaxLineBytes
// together with its line feed, stops the reading: the entries before it come with the error.
ReadResult ReadAll(const std::string& path);

// The path of the log in dir: dir + "/commands.jsonl".
std::string Path(const std::string& dir);

// The line for e without its line feed: keys in the order time, kind, command, success, error
// (left out when empty), no blanks; the time in RFC 3339 with the local offset; <, > and & as
// \u003c, \u003e, \u0026. An unset Time is written as the epoch; Append fills it in first.
std::string EncodeEntry(const Entry& e);

}  // namespace tessaly::cmdlog
