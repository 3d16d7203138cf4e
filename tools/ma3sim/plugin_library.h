// The console's user plugin library: finds a plugin's Lua component in the plugin folder
// under the home folder. Reading it is what an import does; the show keeps the copy it took
// (Show::plugins), so later changes to the files reach the show only by importing again.
#pragma once

#include <expected>
#include <filesystem>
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

  // Reads the named plugin's Lua component from the files: the descriptor <name>.xml names
  // the component file (its ComponentLua FileName), and without a descriptor <name>.lua is
  // used. Names match file names exactly, then ignoring case.
  std::expected<Component, std::string> Read(std::string_view name) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tessaly::ma3sim
