/*
 * Keeps two small JSON records on disk: the time setup was completed, and a marker with a
 * process's start time, pid and version. The settings go through a synced temporary file and a
 * rename, so a reader finds the old or the new content, while the marker is written straight into
 * place. Readers give nullopt for unreadable, malformed or wrongly typed content, but take an
 * absent or null time as the zero time. LoadSettings and MarkSetupCompleted take settingsMu;
 * loadSettings and saveSettings do not, so that MarkSetupCompleted can check and write under one
 * lock.
 */
#include "install/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/env.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "install/claude.h"
#include "install/install.h"

namespace tessaly::install {
namespace {

// Held by LoadSettings and MarkSetupCompleted around their use of settings.json.
std::mutex settingsMu;

constexpr char kSettingsKey[] = "setup_completed_at";

// "settings.json" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder so that a rename inside it survives a crash. Best effort.
void syncDir(const std::string& dir) {
  core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The time of the JSON value v: absent or null give the zero time, an RFC 3339 text its time,
// anything else nullopt.
std::optional<Time> timeOf(const nlohmann::json* v) {
  if (v == nullptr || v->is_null()) return Time{};
  Time t;
  if (!v->is_string() || !core::ParseRFC3339(v->get_ref<const std::string&>(), &t)) {
    return std::nullopt;
  }
  return t;
}

// The pointer refers into obj and is valid only while obj lives unchanged. An absent key gives
// nullptr, but an explicit null gives a pointer to a null value, so callers test for both.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// The temporary file sits in the target's own folder so that the later rename stays within one
// filesystem. On success the file is synced and closed, and the caller must rename or unlink it;
// on failure it is already removed.
core::Result<std::string> writeTempBeside(const std::string& path, std::string_view data,
                                          mode_t mode) {
  std::string tmp = path + ".tmp-XXXXXX";
  // mkstemp overwrites the six X's in place, so from here on tmp holds the real name.
  core::UniqueFd fd(::mkstemp(tmp.data()));
  if (!fd.valid()) return core::Fail(core::ErrnoError("open " + path + ".tmp-*", errno));
  auto fail = [&](core::Error e) {
    fd.Close();
    ::unlink(tmp.c_str());
    return core::Fail(std::move(e));
  };
  // mkstemp creates the file readable by its owner only. fchmod sets the wanted mode exactly, as
  // the umask does not apply to it.
  if (::fchmod(fd.get(), mode) != 0) return fail(core::ErrnoError("chmod " + tmp, errno));
  if (auto st = core::WriteAll(fd.get(), data, tmp); !st) return fail(std::move(st.error()));
  // The bytes must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd.get()) != 0) return fail(core::ErrnoError("sync " + tmp, errno));
  if (int err = fd.Close(); err != 0) return fail(core::ErrnoError("close " + tmp, err));
  return tmp;
}

core::Status renameOver(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return core::Fail(core::ErrnoError("rename " + tmp + " " + path, err));
  }
  syncDir(dirOf(path));
  return {};
}

core::Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  auto tmp = writeTempBeside(path, data, mode);
  if (!tmp) return core::Fail(tmp.error());
  return renameOver(*tmp, path);
}

// Truncates in place, so a concurrent reader may find an empty or partial file. Mode 0644,
// narrowed by the umask, applies only when the file is created; an existing file keeps its
// permissions.
core::Status writeFileDirect(const std::string& path, std::string_view data) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return core::Fail(core::ErrnoError("open " + path, errno));
  if (auto st = core::WriteAll(fd.get(), data, path); !st) return st;
  if (int err = fd.Close(); err != 0) return core::Fail(core::ErrnoError("close " + path, err));
  return {};
}

std::string timeObjectJSON(std::string_view key, Time t) {
  std::string out = "{\n  ";
  core::AppendJSONString(out, key, true);
  out += ": ";
  core::AppendJSONString(out, core::FormatRFC3339(t), true);
  out += "\n}";
  return out;
}

std::optional<Time> readTimeObject(const std::string& path, std::string_view key) {
  auto text = core::ReadFile(path);
  if (!text) return std::nullopt;
  nlohmann::json doc;
  if (!core::ParseJSON(*text, &doc)) return std::nullopt;
  if (doc.is_null()) return Time{};
  if (!doc.is_object()) return std::nullopt;
  return timeOf(member(doc, key));
}

core::Status WriteMCPMarker(const std::string& dir, std::string_view version, Time startedAt) {
  std::string data = "{\n  \"startedAt\": ";
  core::AppendJSONString(data, core::FormatRFC3339(startedAt), true);
  data += ",\n  \"pid\": " + std::to_string(::getpid()) + ",\n  \"version\": ";
  core::AppendJSONString(data, version, true);
  data += "\n}";
  if (auto st = core::MkdirAll(dir, 0755); !st) return st;
  return writeFileDirect(core::JoinPath(dir, kMCPMarker), data);
}

// All or nothing: one field of the wrong type discards the whole marker, while absent or null
// fields keep their defaults. It looks only in DefaultSharedDir(), so a marker written to another
// folder is not found.
std::optional<mcpMarker> readMCPMarker() {
  auto text = core::ReadFile(core::JoinPath(DefaultSharedDir(), kMCPMarker));
  if (!text) return std::nullopt;
  nlohmann::json doc;
  if (!core::ParseJSON(*text, &doc)) return std::nullopt;
  mcpMarker m;
  if (doc.is_null()) return m;
  if (!doc.is_object()) return std::nullopt;
  auto started = timeOf(member(doc, "startedAt"));
  if (!started) return std::nullopt;
  m.StartedAt = *started;
  if (const nlohmann::json* pid = member(doc, "pid"); pid != nullptr && !pid->is_null()) {
    if (!pid->is_number_integer()) return std::nullopt;
    m.PID = pid->get<long long>();
  }
  if (const nlohmann::json* v = member(doc, "version"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return std::nullopt;
    m.Version = v->get<std::string>();
  }
  return m;
}

// Also creates the folder, even when the caller only wants to read. With TESSALY_STATE_DIR=/tmp/t
// the result is /tmp/t/settings.json, without the "Tessaly" level that the other two choices add.
core::Result<std::string> settingsPath() {
  if (std::string state = core::Getenv("TESSALY_STATE_DIR"); !state.empty()) {
    if (auto st = core::MkdirAll(state, 0755); !st) return core::Fail(st.error());
    return core::JoinPath(state, "settings.json");
  }
  auto base = UserConfigDir();
  // An empty folder name counts as a failure too, since joining onto it would not give a usable
  // location.
  if (!base || base->empty()) {
    const std::string home = core::Getenv("HOME");
    if (home.empty()) {
      core::Error cause = base ? core::Error("the configuration folder is empty") : base.error();
      return core::Fail(Wrap(std::move(cause), "locating config dir"));
    }
    base = core::JoinPath(home, ".config");
  }
  const std::string dir = core::JoinPath(*base, "Tessaly");
  if (auto st = core::MkdirAll(dir, 0755); !st) {
    return core::Fail(Wrap(st.error(), "creating " + dir));
  }
  return core::JoinPath(dir, "settings.json");
}

// Every failure collapses into the zero time, which callers read as "setup not completed". The
// caller holds settingsMu.
Time loadSettings() {
  auto path = settingsPath();
  if (!path) return Time{};
  return readTimeObject(*path, kSettingsKey).value_or(Time{});
}

core::Status saveSettings(Time t) {
  auto path = settingsPath();
  if (!path) return core::Fail(path.error());
  return replaceFile(*path, timeObjectJSON(kSettingsKey, t));
}

Time LoadSettings() {
  std::lock_guard lock(settingsMu);
  return loadSettings();
}

bool SetupCompleted() { return !IsZero(LoadSettings()); }

// The first completion time is kept, so repeated calls write nothing. A settings file that cannot
// be parsed reads as the zero time and is therefore replaced.
core::Status MarkSetupCompleted() {
  std::lock_guard lock(settingsMu);
  if (!IsZero(loadSettings())) return {};
  return saveSettings(std::chrono::system_clock::now());
}

}  // namespace tessaly::install
