/*
 * Reads and writes two small JSON files: the settings file with its one time, and the server's
 * start marker. Writers put the JSON text together by hand and let core::AppendJSONString quote
 * the strings; readers parse with nlohmann::json and answer nullopt for a file they cannot decode,
 * which loadSettings turns into the zero time. LoadSettings and MarkSetupCompleted take settingsMu
 * and then call the lower-case loadSettings and saveSettings, which do not lock. The mutex is not
 * recursive, so code that holds it must stay with the lower-case functions.
 */
#include "setup/settings.h"

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/json.h"
#include "core/sys.h"
#include "core/text.h"
#include "paths/paths.h"

namespace tessaly::setup {
namespace {

// Held by LoadSettings and MarkSetupCompleted around their use of settings.json.
std::mutex settingsMu;

constexpr char kSettingsKey[] = "setup_completed_at";

// The time of the JSON value v: absent or null give the zero time, an RFC 3339 text its time,
// anything else nullopt.
std::optional<Time> timeOf(const nlohmann::json* v) {
  if (v == nullptr || v->is_null()) return Time{};
  Time t;
  // is_string has to be tested first: get_ref throws when the value is of another type.
  if (!v->is_string() || !core::ParseRFC3339(v->get_ref<const std::string&>(), &t)) {
    return std::nullopt;
  }
  return t;
}

// The pointer leads into obj, so it must not outlive the parsed document.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

core::Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const size_t slash = path.rfind('/');
  // Just the last path component goes into the prefix: "/a/settings.json" gives
  // "settings.json.tmp-", and a path without a slash is used whole.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return core::WriteFileAtomic(path, data, {.mode = mode, .tempPrefix = name + ".tmp-"});
}

core::Status writeFileDirect(const std::string& path, std::string_view data) {
  return core::WriteFileInPlace(path, data, 0644);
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
  // A bare null document counts as an object without the key, not as a failure.
  if (doc.is_null()) return Time{};
  if (!doc.is_object()) return std::nullopt;
  return timeOf(member(doc, key));
}

core::Status WriteMCPMarker(const std::string& dir, std::string_view version, Time startedAt) {
  std::string data = "{\n  \"startedAt\": ";
  core::AppendJSONString(data, core::FormatRFC3339(startedAt), true);
  // The id is written as a bare number because readMCPMarkerIn rejects a quoted one.
  data += ",\n  \"pid\": " + std::to_string(::getpid()) + ",\n  \"version\": ";
  core::AppendJSONString(data, version, true);
  data += "\n}";
  if (auto st = paths::MakeDir(dir); !st) return st;
  return writeFileDirect(core::JoinPath(dir, kMCPMarker), data);
}

namespace {

std::optional<mcpMarker> readMCPMarkerIn(const std::string& dir) {
  auto text = core::ReadFile(core::JoinPath(dir, kMCPMarker));
  if (!text) return std::nullopt;
  nlohmann::json doc;
  if (!core::ParseJSON(*text, &doc)) return std::nullopt;
  mcpMarker m;
  if (doc.is_null()) return m;
  if (!doc.is_object()) return std::nullopt;
  auto started = timeOf(member(doc, "startedAt"));
  // One bad field discards the whole marker, so a caller never sees a half-filled one.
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

}  // namespace

std::optional<mcpMarker> readMCPMarker() {
  std::optional<mcpMarker> newest;
  for (const std::string& dir : paths::MarkerReadDirs()) {
    std::optional<mcpMarker> m = readMCPMarkerIn(dir);
    // The comparison is strict, so of two equal times the folder listed first wins. A marker with
    // the zero time still counts when no other is found.
    if (m && (!newest || m->StartedAt > newest->StartedAt)) newest = std::move(m);
  }
  return newest;
}

core::Result<std::string> settingsPath() {
  auto dir = paths::EnsureStateDir();
  if (!dir) return core::Fail(dir.error());
  return core::JoinPath(*dir, paths::kSettingsFile);
}

Time loadSettings() {
  auto path = settingsPath();
  if (!path) return Time{};
  // An undecodable file reads as not completed, so the next MarkSetupCompleted replaces it.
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

core::Status MarkSetupCompleted() {
  std::lock_guard lock(settingsMu);
  // A time already on file is a success without a write.
  if (!IsZero(loadSettings())) return {};
  return saveSettings(std::chrono::system_clock::now());
}

}  // namespace tessaly::setup
