#include "cmdlog/cmdlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/json.h"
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

// Decodes one line; nullopt when it is not a JSON object with values of the expected types.
// Unknown keys are ignored; missing or null keys leave the field empty.
std::optional<Entry> decodeEntry(std::string_view line) {
  if (line.empty()) return std::nullopt;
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

bool shouldTrim(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > TrimThreshold;
}

// Rewrites the log to its last KeepEntries entries, holding the lock exclusively from the read
// to the rename so that no append lands in between.
core::Status trim(const std::string& path) {
  LogLock lock(path, LOCK_EX);
  if (!shouldTrim(path)) return {};  // another appender trimmed while we waited
  ReadResult r = readEntries(path, /*skipLong=*/true);
  if (r.err) return core::Fail(std::move(*r.err));
  if (r.entries.size() <= KeepEntries) return {};
  std::string data;
  for (size_t i = r.entries.size() - KeepEntries; i < r.entries.size(); ++i) {
    data += EncodeEntry(r.entries[i]);
    data.push_back('\n');
  }
  return core::WriteFileAtomic(path, data, 0644);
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

core::Status Append(const std::string& dir, Entry e) {
  if (e.Time == std::chrono::system_clock::time_point{}) e.Time = std::chrono::system_clock::now();
  // The folder is made only when the log cannot be opened in it: one system call saved per entry
  // on the hot path, with the same outcome.
  const std::string path = Path(dir);
  std::string line = EncodeEntry(e);
  line.push_back('\n');
  bool large = false;
  {
    LogLock lock(path, LOCK_SH);
    auto open = [&] {
      return core::UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    };
    core::UniqueFd fd = open();
    if (!fd.valid()) {  // most likely a missing folder: make it, which reports its own error
      if (auto s = core::MkdirAll(dir, 0755); !s) return s;
      LogLock retry(path, LOCK_SH);
      fd = open();
      lock = std::move(retry);
    }
    if (!fd.valid()) return core::Fail(core::ErrnoError("open " + path, errno));
    // One write call for the whole line; O_APPEND puts it at the end as one piece.
    auto written = core::WriteAll(fd.get(), line, path);
    // The size seen right after our own write decides the trim, as a status of the path would.
    struct stat st;
    large = ::fstat(fd.get(), &st) == 0 && st.st_size > TrimThreshold;
    const int closeErr = fd.Close();
    if (!written) return written;
    if (closeErr != 0) return core::Fail(core::ErrnoError("close " + path, closeErr));
  }
  if (large) return trim(path);
  return {};
}

ReadResult ReadAll(const std::string& path) { return readEntries(path, /*skipLong=*/false); }

}  // namespace tessaly::cmdlog
