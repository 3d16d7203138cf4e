#include "cmdlog/cmdlog.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/text.h"

namespace tessaly::cmdlog {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Holds an flock on the log's lock file for its lifetime; closing the descriptor releases it.
// Best effort: when the lock file cannot be opened or locked (a file system without flock), the
// holder goes on uncoordinated, which risks only what the lock guards against.
class LogLock {
 public:
  LogLock(LogLock&&) = default;
  LogLock& operator=(LogLock&&) = default;
  LogLock(const std::string& logPath, int op)
      : fd_(::open((logPath + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    if (!fd_.valid()) return;
    while (::flock(fd_.get(), op) != 0) {
      if (errno != EINTR) {
        fd_.Close();
        return;
      }
    }
  }

 private:
  core::UniqueFd fd_;
};

// The zone offset at the end of an RFC 3339 time ParseRFC3339 accepted: "Z" (or "z") gives zero,
// "+hh:mm" / "-hh:mm" that many seconds east of UTC.
std::chrono::seconds recordedOffset(std::string_view t) {
  if (t.size() < 6) return std::chrono::seconds(0);
  const std::string_view z = t.substr(t.size() - 6);
  if ((z[0] != '+' && z[0] != '-') || z[3] != ':') return std::chrono::seconds(0);
  auto digit = [&](size_t i) { return z[i] >= '0' && z[i] <= '9' ? z[i] - '0' : 0; };
  const int secs = ((digit(1) * 10 + digit(2)) * 60 + digit(4) * 10 + digit(5)) * 60;
  return std::chrono::seconds(z[0] == '-' ? -secs : secs);
}

// Whether a line can hold a JSON object at all: its first byte past blanks (and past a byte-order
// mark at its very start, which the parser skips too) is '{'. Other lines are dropped without
// running the parser, whose failure builds an error message: a log with a long stretch of other
// text is then read at the speed of a line scan.
bool mayBeObject(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  const size_t first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '{';
}

// Decodes one line; nullopt when it is not a JSON object with values of the expected types.
// Unknown keys are ignored; missing or null keys leave the field empty.
std::optional<Entry> decodeEntry(std::string_view line) {
  if (!mayBeObject(line)) return std::nullopt;
  nlohmann::json j;
  if (!core::ParseJSON(line, &j) || !j.is_object()) return std::nullopt;
  Entry e;
  const auto& obj = j.get_ref<const nlohmann::json::object_t&>();
  auto text = [&](const char* key, std::string* out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->second.is_null()) return true;
    if (!it->second.is_string()) return false;
    *out = it->second.get<std::string>();
    return true;
  };
  if (!text("kind", &e.Kind) || !text("command", &e.Command) || !text("error", &e.Error)) {
    return std::nullopt;
  }
  if (auto it = obj.find("time"); it != obj.end() && !it->second.is_null()) {
    if (!it->second.is_string() ||
        !core::ParseRFC3339(it->second.get_ref<const std::string&>(), &e.Time)) {
      return std::nullopt;
    }
    e.UTCOffset = recordedOffset(it->second.get_ref<const std::string&>());
  }
  if (auto it = obj.find("success"); it != obj.end() && !it->second.is_null()) {
    if (!it->second.is_boolean()) return std::nullopt;
    e.Success = it->second.get<bool>();
  }
  return e;
}

// Reads the log line by line. A line that does not fit in MaxLineBytes together with its line
// feed stops the reading, or with skipLong is dropped like an undecodable line.
ReadResult readEntries(const std::string& path, bool skipLong) {
  ReadResult res;
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) res.err = core::ErrnoError("open " + path, errno);
    return res;
  }
  std::string pending;  // the current line's bytes so far, no line feed in it
  pending.reserve(kReadChunk);
  bool discarding = false;  // inside an over-long line being dropped
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = decodeEntry(line)) res.entries.push_back(std::move(*e));
  };
  auto chunk = std::make_unique<char[]>(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.get(), kReadChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      res.err = core::ErrnoError("read " + path, errno);
      return res;
    }
    if (n == 0) break;
    std::string_view data(chunk.get(), static_cast<size_t>(n));
    while (!data.empty()) {
      const size_t lf = data.find('\n');
      const std::string_view part = data.substr(0, lf);
      if (!discarding) {
        if (pending.size() + part.size() >= MaxLineBytes) {
          if (!skipLong) {
            res.err = core::Error("read " + path + ": line too long");
            return res;
          }
          pending.clear();
          discarding = true;
        } else if (lf != std::string_view::npos && pending.empty()) {
          take(part);  // whole line inside this chunk: no copy
        } else {
          pending.append(part);
          if (lf != std::string_view::npos) {
            take(pending);
            pending.clear();
          }
        }
      }
      if (lf == std::string_view::npos) break;
      discarding = false;
      data.remove_prefix(lf + 1);
    }
  }
  if (!discarding && !pending.empty()) take(pending);
  return res;
}

// A log up to this size is trimmed from its end, in memory; a larger one is read through.
constexpr off_t kTailTrimMax = 16 << 20;

// The last keep decodable entries of the log at path, oldest first, decoded from the end so that
// a trim parses little more than what it keeps; empty when the file holds no more than keep
// decodable entries, as there is then nothing to drop (*held then receives how many it holds).
// Lines that do not fit in MaxLineBytes are dropped like undecodable ones.
core::Result<std::vector<Entry>> lastEntries(const std::string& path, size_t keep, size_t* held) {
  auto data = core::ReadFile(path);
  if (!data) return std::unexpected(std::move(data.error()));
  const std::string_view all(*data);
  std::vector<Entry> found;  // newest first
  bool older = false;        // a decodable entry older than the kept ones exists
  size_t end = all.size();   // the end of the current line: its line feed, or the file's end
  while (end > 0 && !older) {
    size_t start = all.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    if (end - start < MaxLineBytes) {
      std::string_view line = all.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto e = decodeEntry(line)) {
        if (found.size() == keep) {
          older = true;
        } else {
          found.push_back(std::move(*e));
        }
      }
    }
    if (start == 0) break;
    end = start - 1;
  }
  if (!older) {
    *held = found.size();
    return std::vector<Entry>{};
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// What a trim did: whether it dropped entries (or found the log trimmed by another appender),
// and otherwise how many entries, no more than KeepEntries, the log holds.
struct TrimOutcome {
  bool done = true;
  size_t held = 0;
};

// Rewrites the log to its last KeepEntries entries, holding the lock exclusively from the read
// to the rename so that no append lands in between.
core::Result<TrimOutcome> trim(const std::string& path) {
  LogLock lock(path, LOCK_EX);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= TrimThreshold) {
    return TrimOutcome{};  // another appender trimmed while we waited
  }
  std::vector<Entry> kept;
  size_t held = 0;
  if (st.st_size <= kTailTrimMax) {
    if (auto tail = lastEntries(path, KeepEntries, &held); tail) {
      kept = std::move(*tail);
    } else if (!core::IsNotExist(tail.error())) {
      return core::Fail(std::move(tail.error()));
    }
  } else {
    ReadResult r = readEntries(path, /*skipLong=*/true);
    if (r.err) return core::Fail(std::move(*r.err));
    held = r.entries.size();
    if (r.entries.size() > KeepEntries) {
      r.entries.erase(r.entries.begin(), r.entries.end() - KeepEntries);
      kept = std::move(r.entries);
    }
  }
  if (kept.empty()) return TrimOutcome{.done = false, .held = held};  // nothing to drop
  std::string data;
  data.reserve(kept.size() * 128);
  for (const Entry& e : kept) {
    data += EncodeEntry(e);
    data.push_back('\n');
  }
  if (auto st = core::WriteFileAtomic(path, data, 0644); !st) return core::Fail(st.error());
  return TrimOutcome{};
}

}  // namespace

std::string Path(const std::string& dir) { return core::JoinPath(dir, FileName); }

std::string EncodeEntry(const Entry& e) {
  std::string out;
  out.reserve(96 + e.Command.size() + e.Error.size());
  out.append(R"({"time":")");
  out.append(core::FormatRFC3339(e.Time));
  out.append(R"(","kind":)");
  core::AppendJSONString(out, e.Kind, /*escapeHTML=*/true);
  out.append(R"(,"command":)");
  core::AppendJSONString(out, e.Command, true);
  out.append(e.Success ? R"(,"success":true)" : R"(,"success":false)");
  if (!e.Error.empty()) {
    out.append(R"(,"error":)");
    core::AppendJSONString(out, e.Error, true);
  }
  out.push_back('}');
  return out;
}

namespace {

// How much a log must grow past the size at which a trim failed before an append tries the trim
// again. Keeps a log that cannot be trimmed from being read whole on every append.
constexpr off_t kTrimRetryGrowth = 64 * 1024;

// Fewer bytes than any entry's line takes (the shortest has about 70): a log that held n <=
// KeepEntries entries needs at least (KeepEntries - n + 1) * kMinLineBytes more bytes before it
// can hold more than KeepEntries, so the trim is not tried before then.
constexpr off_t kMinLineBytes = 64;

// Opens the log for appending, readable too when allowed (to look at its last byte).
core::UniqueFd openForAppend(const std::string& path) {
  core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid() && errno == EACCES) {
    fd = core::UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  }
  return fd;
}

// The line for e with its line feed, its time filled in when unset.
std::string lineFor(Entry& e) {
  if (e.Time == std::chrono::system_clock::time_point{}) e.Time = std::chrono::system_clock::now();
  std::string line = EncodeEntry(e);
  line.push_back('\n');
  return line;
}

}  // namespace

Log::Log(std::string dir, Mode mode)
    : locate_([dir = std::move(dir)]() -> core::Result<std::string> { return dir; }), mode_(mode) {}

Log::Log(Locator locate, Mode mode) : locate_(std::move(locate)), mode_(mode) {}

// True when the log, now of size bytes and the file dev/ino, is due for a trim: larger than the
// threshold and not held back by an earlier trim of the same file that failed or kept
// everything. A hold for another file (the log was replaced) no longer counts.
bool Log::trimDue(long long size, unsigned long long dev, unsigned long long ino) {
  if (size <= TrimThreshold) return false;
  std::lock_guard lock(mu_);
  if (!hold_) return true;
#ifdef _WIN32
  // The C runtime there has no file number (st_ino is 0, and fstat's st_dev is the descriptor):
  // a replaced log is told by its size alone.
  const bool replaced = false;
  (void)dev;
  (void)ino;
#else
  const bool replaced = hold_->dev != dev || hold_->ino != ino;
#endif
  if (replaced || size >= hold_->size + hold_->growth) {
    hold_.reset();
    return true;
  }
  return false;
}

// Holds further trims back until the log has grown by growth bytes.
void Log::holdTrim(const std::string& path, long long growth) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  std::lock_guard lock(mu_);
  hold_ = TrimHold{static_cast<unsigned long long>(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                   growth};
}

// Writes lines (whole lines, each with its line feed) to the log with one write call, then trims
// when the file has grown past the threshold. Under the log's lock held exclusively, so the
// append is the only writer: a write that fails part-way (a full disk, a file size limit) is cut
// off again, and a file that ends inside a line (torn by a crash or by a failed cut) gets a line
// feed first, so that the new lines never join a broken one.
core::Status Log::appendLines(const std::string& lines) {
  core::Result<std::string> located = locate_();
  if (!located) return core::Fail(located.error());
  const std::string& dir = *located;
  // The folder is made only when the log cannot be opened in it: one system call saved per batch
  // on the hot path, with the same outcome.
  const std::string path = Path(dir);
  struct stat st;
  bool large = false;
  {
    LogLock lock(path, LOCK_EX);
    core::UniqueFd fd = openForAppend(path);
    if (!fd.valid()) {  // most likely a missing folder: make it, which reports its own error
      if (auto s = core::MkdirAll(dir, 0755); !s) return s;
      { LogLock released = std::move(lock); }  // never wait on the lock while holding it
      lock = LogLock(path, LOCK_EX);
      fd = openForAppend(path);
    }
    if (!fd.valid()) return core::Fail(core::ErrnoError("open " + path, errno));
    if (::fstat(fd.get(), &st) != 0) return core::Fail(core::ErrnoError("stat " + path, errno));
    const off_t oldSize = st.st_size;
    char last = '\n';
    if (oldSize > 0 && ::pread(fd.get(), &last, 1, oldSize - 1) != 1) last = '\n';
    // One write call for all the lines; O_APPEND puts them at the end as one piece.
    core::Status written = last == '\n' ? core::WriteAll(fd.get(), lines, path)
                                        : core::WriteAll(fd.get(), "\n" + lines, path);
    if (!written && ::ftruncate(fd.get(), oldSize) != 0) {
      const int err = errno;
      fd.Close();
      return core::Fail(written.error().Message() +
                        "; cutting the partial line off failed too (the next entry starts on a "
                        "new line): " +
                        core::ErrnoError("truncate " + path, err).Message());
    }
    // The size seen right after our own write decides the trim, as a status of the path would.
    large = written && ::fstat(fd.get(), &st) == 0 &&
            trimDue(static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino));
    const int closeErr = fd.Close();
    if (!written) return written;
    if (closeErr != 0) return core::Fail(core::ErrnoError("close " + path, closeErr));
  }
  // The lines are in the file: a trim that fails does not make the append a failure. It is
  // reported in the server's log once, and not tried again until the log has grown further.
  if (large) {
    if (auto trimmed = trim(path); !trimmed) {
      holdTrim(path, kTrimRetryGrowth);
      core::ServerLog(
          "command log trim failed (entries are still appended; the trim is tried "
          "again after 64 KiB more): " +
          trimmed.error().Message());
    } else if (!trimmed->done) {
      holdTrim(path, static_cast<long long>(KeepEntries - trimmed->held + 1) * kMinLineBytes);
    }
  }
  return {};
}

core::Status Log::Append(Entry e) { return appendLines(lineFor(e)); }

void Log::Queue(Entry e) {
  std::string line = lineFor(e);
  std::lock_guard lock(mu_);
  queued_ += line;
}

core::Status Log::Flush() {
  std::lock_guard flushing(flushMu_);
  std::string taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(queued_);
  }
  if (taken.empty()) return {};
  return appendLines(taken);
}

core::Status Log::Record(Entry e) {
  if (mode_ == Mode::kDeferred) {
    Queue(std::move(e));
    return {};
  }
  return Append(std::move(e));
}

ReadResult ReadAll(const std::string& path) { return readEntries(path, /*skipLong=*/false); }

void Note(Log& log, const Kind& kind, const std::string& command,
          const std::optional<core::Error>& err) {
  Entry e;
  e.Kind = kind;
  e.Command = command;
  e.Success = !err.has_value();
  if (err) e.Error = err->Message();
  if (auto st = log.Record(std::move(e)); !st) {
    core::ServerLog("command log append failed: " + st.error().Message());
  }
}

void FlushOrReport(Log& log) {
  if (auto st = log.Flush(); !st) {
    core::ServerLog("command log append failed: " + st.error().Message());
  }
}

}  // namespace tessaly::cmdlog
