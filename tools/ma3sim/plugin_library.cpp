/*
 * Turns a plugin name into the name and text of its Lua file. Read rejects names that are not
 * plain file names, then looks for a descriptor, takes the component's file name from it or falls
 * back to the plugin name, and loads that file. Nothing is cached, so each call sees the files as
 * they are on disk at that moment.
 */
#include "plugin_library.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "object.h"

namespace tessaly::ma3sim {

namespace fs = std::filesystem;

fs::path PluginFolder(const fs::path& home) {
  return home / "MALightingTechnology" / "gma3_library" / "datapools" / "plugins";
}

namespace {

// An empty file gives an empty string, not nullopt: inserting nothing sets the fail bit on buf,
// while the check looks at the bad bit of in.
std::optional<std::string> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

// The file in folder named name exactly, else one whose name matches ignoring case.
std::optional<fs::path> FindFile(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::is_regular_file(folder / name, ec)) return folder / name;
  // The error_code overloads make a missing folder end the loop instead of throwing. Directory
  // order is unspecified, so if two names differ just in case, either may be found.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (EqualsFold(it->path().filename().string(), name) && it->is_regular_file(ec)) {
      return it->path();
    }
  }
  return std::nullopt;
}

// The FileName attribute of the descriptor's first ComponentLua element.
std::optional<std::string> ComponentFileName(const std::string& xml) {
  size_t at = xml.find("<ComponentLua");
  if (at == std::string::npos) return std::nullopt;
  size_t close = xml.find('>', at);
  std::string tag = xml.substr(at, close == std::string::npos ? std::string::npos : close - at);
  size_t attr = tag.find("FileName=\"");
  if (attr == std::string::npos) return std::nullopt;
  // Skips the 10 characters of FileName=" to reach the value.
  attr += 10;
  size_t end = tag.find('"', attr);
  if (end == std::string::npos) return std::nullopt;
  return tag.substr(attr, end - attr);
}

}  // namespace

std::expected<Component, std::string> PluginLibrary::Read(std::string_view name) const {
  std::string n(name);
  if (n.empty() || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
      n == "." || n == "..") {
    return std::unexpected("Plugin \"" + n + "\" not found");
  }
  Component c;
  // A descriptor that exists is binding: if it cannot be read or names no component, the call
  // fails and does not try <name>.lua.
  if (auto xmlPath = FindFile(folder_, n + ".xml")) {
    auto xml = ReadFile(*xmlPath);
    if (!xml) return std::unexpected("cannot read " + xmlPath->string());
    auto file = ComponentFileName(*xml);
    if (!file || file->empty() || file->find('/') != std::string::npos) {
      return std::unexpected(xmlPath->string() + " names no Lua component");
    }
    c.fileName = *file;
  } else {
    c.fileName = n + ".lua";
  }
  auto luaPath = FindFile(folder_, c.fileName);
  if (!luaPath) {
    return std::unexpected("Plugin \"" + n + "\" not found in " + folder_.string());
  }
  auto text = ReadFile(*luaPath);
  if (!text) return std::unexpected("cannot read " + luaPath->string());
  c.text = std::move(*text);
  return c;
}

}  // namespace tessaly::ma3sim
