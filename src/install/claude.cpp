/*
 * Keeps this program's server entry in the desktop client's JSON configuration, and can restart
 * the client. Changes are read-modify-write: the whole document is loaded, one entry under
 * mcpServers is set or erased, and everything is written back, so unrelated settings are carried
 * along. A file that cannot be read or parsed stops the change before any write. A successful
 * registration also leaves a time marker in the shared directory. The status checks read the
 * configuration separately and treat any problem as not registered.
 */
#include "install/claude.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "install/install.h"
#include "install/process.h"
#include "install/settings.h"

namespace tessaly::install {
namespace {

using nlohmann::json;

constexpr char kServers[] = "mcpServers";
constexpr char kEntry[] = "Tessaly";

// Examples: "/a/b.json" gives "/a", "/b.json" gives "/", and "b.json" gives ".".
std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Every number of v as a 64-bit float, as the configuration's numbers are read.
void numbersToFloat(json& v) {
  if (v.is_number_integer()) {
    // is_number_integer is true for both kinds, so the signedness is tested again: an unsigned
    // value above the int64_t maximum would come out wrong if read as signed. Integers beyond 2^53
    // may be rounded.
    v = v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>())
                               : static_cast<double>(v.get<int64_t>());
  } else if (v.is_structured()) {
    for (json& el : v) numbersToFloat(el);
  }
}

// The decoder's own description of why text is not JSON.
std::string parseErrorText(const std::string& text) {
  // Parses the text a second time just to obtain the message, since the first attempt yields no
  // more than success or failure.
  try {
    json ignored = json::parse(text);
    (void)ignored;
  } catch (const json::parse_error& e) {
    std::string msg = e.what();
    // Drops the library's tag, so "[json.exception.parse_error.101] parse error at ..." starts at
    // "parse error".
    if (msg.starts_with("[json.exception.")) {
      if (size_t close = msg.find("] "); close != std::string::npos) msg.erase(0, close + 2);
    }
    return msg;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "invalid JSON";
}

// The file that a write to path must replace: the target of a symlink at path, else path.
std::string writeTarget(const std::string& path) {
  struct stat st;
  // lstat examines the link itself, where stat would follow it. A link whose target does not exist
  // cannot be resolved, and then path itself is used.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

RestartPlan darwinRestartPlan() {
  return RestartPlan{
      .quitProgram = "osascript",
      .quitArgs = {"-e", "quit app \"Claude\""},
      .processName = "Claude",
      .relaunchProgram = "open",
      .relaunchArgs = {"-a", "Claude"},
  };
}

// A missing file and a JSON null both count as an empty configuration, so a first registration can
// start from nothing. Other failures are returned, which keeps the callers from writing over
// content they could not read.
core::Result<json> readConfig(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) {
    if (core::IsNotExist(text.error())) return json::object();
    return core::Fail(text.error());
  }
  json doc;
  if (!core::ParseJSON(*text, &doc)) {
    return core::Fail(Wrap(core::Error(parseErrorText(*text)), "parse existing config"));
  }
  if (doc.is_null()) return json::object();
  if (!doc.is_object()) {
    return core::Fail(Wrap(
        core::Error(std::string("the document is a JSON ") + doc.type_name() + ", not an object"),
        "parse existing config"));
  }
  numbersToFloat(doc);
  return doc;
}

core::Status writeConfig(const std::string& path, const json& config) {
  const std::string data = core::EncodeJSON(config, {.indent = 2, .escapeHTML = true});
  const std::string target = writeTarget(path);
  mode_t mode = 0644;
  // Keeps the permissions of an existing file, so one at 0600 does not become readable by others;
  // 0644 is for a new file.
  if (struct stat st; ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 0777;
  }
  if (auto st = core::MkdirAll(dirOf(target), 0755); !st) return st;
  return replaceFile(target, data, mode);
}

json existingEnv(const json& servers) {
  json env = json::object();
  auto entry = servers.find(kEntry);
  if (entry == servers.end() || !entry->is_object()) return env;
  auto old = entry->find("env");
  if (old == entry->end() || !old->is_object()) return env;
  // Carries over string values alone; numbers, nulls and nested values are left behind.
  for (const auto& [key, value] : old->items()) {
    if (value.is_string()) env[key] = value;
  }
  return env;
}

// The program's own keys win over env and all others survive: an earlier MA3_OSC_PORT of "9000"
// becomes "8000" again, while a variable the user added stays.
json mergeEnv(const json& env, const std::string& sharedDir) {
  json out = env;
  out["MA3_OSC_HOST"] = "127.0.0.1";
  out["MA3_OSC_PORT"] = "8000";
  out["MA3_OSC_ADDRESS"] = "/cmd";
  out["MA3_SHARED_DIR"] = sharedDir;
  out["MA3_PLUGIN_TRIGGER"] = "Plugin \"Tessaly\"";
  return out;
}

core::Status writeConfigWrittenMarker(const std::string& sharedDir,
                                      std::chrono::system_clock::time_point now) {
  if (auto st = core::MkdirAll(sharedDir, 0755); !st) return st;
  return writeFileDirect(core::JoinPath(sharedDir, kConfigWrittenMarker),
                         timeObjectJSON("writtenAt", now));
}

// The marker follows the configuration, so its time never stands for a write that failed. If the
// marker itself fails, the error is returned although the new configuration is already in place.
core::Status writeMCPConfig(const std::string& path, const std::string& command,
                            const std::string& sharedDir) {
  auto config = readConfig(path);
  if (!config) return core::Fail(config.error());
  json servers = json::object();
  if (auto it = config->find(kServers); it != config->end() && it->is_object()) servers = *it;

  json entry = json::object();
  entry["command"] = command;
  entry["args"] = json::array({"--mcp"});
  // The old environment must be read before the assignment below replaces the entry. Other members
  // of the old entry are not kept.
  entry["env"] = mergeEnv(existingEnv(servers), sharedDir);
  servers[kEntry] = std::move(entry);
  (*config)[kServers] = std::move(servers);

  if (auto st = writeConfig(path, *config); !st) return st;
  if (auto st = writeConfigWrittenMarker(sharedDir, std::chrono::system_clock::now()); !st) {
    return core::Fail(Wrap(st.error(), "record config write time"));
  }
  return {};
}

core::Status removeMCPConfig(const std::string& path) {
  auto config = readConfig(path);
  if (!config) return core::Fail(config.error());
  auto servers = config->find(kServers);
  // Nothing to remove counts as success and skips the write, so the file is neither created nor
  // reformatted.
  if (servers == config->end() || !servers->is_object() || !servers->contains(kEntry)) return {};
  servers->erase(kEntry);
  return writeConfig(path, *config);
}

core::Status RegisterClaude(const std::string& command, const std::string& sharedDir) {
  if (auto st = writeMCPConfig(ClaudeDesktopConfigPath(), command, sharedDir); !st) {
    return core::Fail(Wrap(st.error(), "update Claude Desktop config"));
  }
  return {};
}

core::Status UnregisterClaude() {
  if (auto st = removeMCPConfig(ClaudeDesktopConfigPath()); !st) {
    return core::Fail(Wrap(st.error(), "update Claude Desktop config"));
  }
  return {};
}

// No value means not registered or not decodable; an empty string means the entry exists without a
// command. IsInstalled therefore reports true for such an entry.
std::optional<std::string> registeredCommand() {
  auto text = core::ReadFile(ClaudeDesktopConfigPath());
  if (!text) return std::nullopt;
  json doc;
  if (!core::ParseJSON(*text, &doc) || !doc.is_object()) return std::nullopt;
  auto servers = doc.find(kServers);
  if (servers == doc.end() || !servers->is_object()) return std::nullopt;
  // The view is mcpServers -> name -> {command: string}: an entry of another shape anywhere
  // makes the whole file undecodable.
  for (const auto& [name, entry] : servers->items()) {
    if (entry.is_null()) continue;
    if (!entry.is_object()) return std::nullopt;
    auto cmd = entry.find("command");
    if (cmd != entry.end() && !cmd->is_null() && !cmd->is_string()) return std::nullopt;
  }
  auto entry = servers->find(kEntry);
  if (entry == servers->end()) return std::nullopt;
  if (entry->is_null()) return std::string();
  // The loop above has already ruled out an entry that is neither null nor an object, and a
  // command that is neither null nor a string, so the accesses below cannot hit a wrong type.
  auto cmd = entry->find("command");
  if (cmd == entry->end() || cmd->is_null()) return std::string();
  return cmd->get<std::string>();
}

bool IsInstalled() { return registeredCommand().has_value(); }

// Without a registration there is nothing stale. An entry lacking a command compares as empty and
// so is stale for any known selfPath.
bool ClaudeCommandStale(const std::string& selfPath) {
  if (selfPath.empty()) return false;
  auto cmd = registeredCommand();
  return cmd && *cmd != selfPath;
}

std::chrono::system_clock::time_point configWrittenTime() {
  return readTimeObject(core::JoinPath(DefaultSharedDir(), kConfigWrittenMarker), "writtenAt")
      .value_or(Time{});
}

// With -x, pgrep matches the whole process name and succeeds only on a match. A pgrep that could
// not be run also counts as not running.
bool processRunning(const std::string& name) {
  auto res = RunProcess("pgrep", {"-x", name});
  return res && res->Success();
}

// Returns silently at the limit, so callers cannot tell a timeout from an exit. A limit of 1000 ms
// allows at most five checks, and a limit of 0 none.
void waitForExit(const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!processRunning(name)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

core::Status restartClaudeDesktop(const RestartPlan& plan, std::chrono::milliseconds limit) {
  if (auto st = RunCommand(plan.quitProgram, plan.quitArgs); !st) {
    return core::Fail(Wrap(st.error(), "quit Claude Desktop"));
  }
  // The quit command may return while the process is still shutting down, so the relaunch waits
  // for it. The relaunch is attempted even when the limit runs out.
  waitForExit(plan.processName, limit);
  if (auto st = RunCommand(plan.relaunchProgram, plan.relaunchArgs); !st) {
    return core::Fail(Wrap(st.error(), "relaunch Claude Desktop"));
  }
  return {};
}

}  // namespace tessaly::install
