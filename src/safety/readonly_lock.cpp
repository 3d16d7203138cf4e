#include "safety/readonly_lock.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "paths/paths.h"
#include "safety/safety.h"

namespace tessaly::safety {
namespace {

constexpr char kKeyOn[] = "read_only";
constexpr char kKeyChanged[] = "changed_at";

constexpr char kUsage[] = "usage: tessaly --read-only on|off|status\n";

std::string lockJSON(bool on, std::chrono::system_clock::time_point at) {
  nlohmann::json doc = nlohmann::json::object();
  doc[kKeyChanged] = core::FormatRFC3339(at);
  doc[kKeyOn] = on;
  return core::EncodeJSON(doc, {.indent = 2, .escapeHTML = false});
}

// "on since <time>" / "off since <time>", or "on" / "off" when the time is not known.
std::string stateSince(const LockState& s) {
  std::string text = s.on ? "on" : "off";
  if (s.changedAt != std::chrono::system_clock::time_point{}) {
    text += " since " + core::FormatRFC3339(s.changedAt);
  }
  return text;
}

std::string lockStatusLine(const LockState& s) {
  if (!s.problem.empty()) return "lock: counts as on: " + s.problem;
  if (!s.present) {
    return "lock: off, never switched (" + s.path + " does not exist)";
  }
  return "lock: " + stateSince(s) + " (" + s.path + ")";
}

std::string envStatusLine() {
  const ReadOnlyMode mode = ReadOnly();
  const std::string raw = core::Getenv("MA3_READ_ONLY");
  std::string line = "MA3_READ_ONLY in this environment: ";
  if (raw.empty()) return line + "not set";
  line += core::Quote(raw) + ", ";
  if (!mode.notUnderstood.empty()) return line + "not understood, so on";
  return line + (mode.env ? "on" : "off");
}

}  // namespace

core::Result<std::string> ReadOnlyLockPath() {
  core::Result<std::string> dir = paths::StateDir();
  if (!dir) return core::Fail(dir.error());
  return core::JoinPath(*dir, kReadOnlyLockFile);
}

namespace {

// The lock file as last read, with its stamp from just before that read: every write asks for
// the lock, and a look at the file's stamp (one system call) is far cheaper than reading and
// parsing it. A switch replaces the file (a new identity, and "true" and "false" differ in
// size); an edit in place changes the size or the change time, short of one that keeps the size
// within the file system's clock tick of the last change. A change between the look and the
// read only makes the next look read again.
struct keptLock {
  std::mutex mu;
  std::string path;                   // guarded by mu, as are the others
  std::optional<core::FileStamp> stamp;
  LockState state;
};

keptLock& kept() {
  static keptLock k;
  return k;
}

LockState readLockFile(const std::string& path) {
  LockState s;
  s.path = path;
  core::Result<std::string> text = core::ReadFile(s.path);
  if (!text) {
    if (core::IsNotExist(text.error())) return s;
    s.present = true;
    s.on = true;
    s.problem = "cannot read the lock file: " + text.error().Message();
    return s;
  }
  s.present = true;
  core::Result<nlohmann::json> doc = core::ReadJSON(*text);
  const nlohmann::json* on = nullptr;
  if (doc && doc->is_object()) {
    if (auto it = doc->find(kKeyOn); it != doc->end() && it->is_boolean()) on = &*it;
  }
  if (on == nullptr) {
    s.on = true;
    s.problem = s.path + " is not a read-only lock (an object with \"read_only\": true or false)";
    return s;
  }
  s.on = on->get<bool>();
  if (auto it = doc->find(kKeyChanged); it != doc->end() && it->is_string()) {
    std::chrono::system_clock::time_point t;
    if (core::ParseRFC3339(it->get_ref<const std::string&>(), &t)) s.changedAt = t;
  }
  return s;
}

}  // namespace

LockState ReadLock() {
  core::Result<std::string> path = ReadOnlyLockPath();
  if (!path) {
    LockState s;
    s.on = true;
    s.problem = "the folder of the read-only lock is unknown (" + path.error().Message() + ")";
    return s;
  }
  const core::Result<std::optional<core::FileStamp>> look = core::StampAt(*path);
  if (look && !*look) {  // no file: the lock was never switched
    LockState s;
    s.path = *path;
    return s;
  }
  const std::optional<core::FileStamp> stamp = look ? *look : std::nullopt;
  keptLock& k = kept();
  if (stamp) {
    std::lock_guard lock(k.mu);
    if (k.stamp == stamp && k.path == *path) return k.state;
  }
  LockState s = readLockFile(*path);
  std::lock_guard lock(k.mu);
  k.path = *path;
  k.stamp = stamp;
  k.state = s;
  return s;
}

core::Status SetReadOnlyLock(bool on) {
  core::Result<std::string> dir = paths::EnsureStateDir();
  if (!dir) return core::Fail(dir.error());
  const std::string path = core::JoinPath(*dir, kReadOnlyLockFile);
  core::AtomicWriteOptions options;  // named: g++ 12 misreads the temporary under -O2 for mingw
  options.mode = 0644;
  options.tempPrefix = kReadOnlyLockFile;
  options.tempPrefix += ".tmp-";
  return core::WriteFileAtomic(path, lockJSON(on, std::chrono::system_clock::now()), options);
}

int RunReadOnly(const std::vector<std::string>& options, std::ostream& out, std::ostream& err) {
  const std::string word = options.size() == 1 ? options[0] : std::string();
  if (word != "on" && word != "off" && word != "status") {
    err << "tessaly: --read-only takes one of on, off, status";
    if (!options.empty()) {
      err << " (got";
      for (const std::string& o : options) err << ' ' << core::Quote(o);
      err << ')';
    }
    err << '\n' << kUsage;
    err.flush();
    return 2;
  }
  if (word == "status") {
    const ReadOnlyMode mode = ReadOnly();
    if (mode.on) {
      out << ReadOnlyLine(mode) << '\n';
    } else {
      out << "Read-only mode is off: writes go to the console.\n";
    }
    out << "  " << lockStatusLine(ReadLock()) << '\n'
        << "  " << envStatusLine() << '\n'
        << "A server started with MA3_READ_ONLY on in its own environment (Claude Desktop's entry) "
           "refuses writes whatever the lock says; ma3_setup_status shows what it sees.\n";
    out.flush();
    return 0;
  }
  const bool on = word == "on";
  if (core::Status st = SetReadOnlyLock(on); !st) {
    err << "could not switch the read-only lock " << word << ": " << st.error().Message() << '\n';
    err.flush();
    return 1;
  }
  const std::string path = ReadOnlyLockPath().value_or(kReadOnlyLockFile);
  if (on) {
    out << "Read-only lock on (" << path
        << "): every Tessaly server of this user refuses writes from its next one, without a "
           "restart. Run tessaly --read-only off to lift it.\n";
  } else {
    out << "Read-only lock off (" << path
        << "): Tessaly servers send writes again, unless MA3_READ_ONLY is on in their own "
           "environment.\n";
    if (const ReadOnlyMode mode = ReadOnly(); mode.on) out << ReadOnlyLine(mode) << '\n';
  }
  out.flush();
  return 0;
}

}  // namespace tessaly::safety
