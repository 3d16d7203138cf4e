// The console's user plugin library: finds a plugin's Lua component in the plugin folder
// under the home folder and keeps its text until a reload, as the console does.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tessaly::ma3sim {

// The plugin folder: <home>/MALightingTechnology/gma3_library/datapools/plugins.
std::filesystem::path PluginFolder(const std::filesystem::path& home);

struct Component {
  std::string fileName;  // e.g. "Tessaly.lua"; the Lua chunk's name
  std::string text;
};

class PluginLibrary {
 public:
  explicit PluginLibrary(std::filesystem::path home) : folder_(PluginFolder(home)) {}

  const std::filesystem::path& Folder() const { return folder_; }

  // The named plugin's Lua component. From the cache when loaded before; otherwise read now:
  // the descriptor <name>.xml names the component file (its ComponentLua FileName), and
  // without a descriptor <name>.lua is used. Names match file names exactly, then ignoring
  // case. A failed read is not cached.
  std::expected<Component, std::string> Get(std::string_view name);

  // Forgets every cached text; the next Get reads the files again.
  void Reload() { cache_.clear(); }
  size_t CachedCount() const { return cache_.size(); }

 private:
  std::filesystem::path folder_;
  std::map<std::string, Component, std::less<>> cache_;
};

}  // namespace tessaly::ma3sim
