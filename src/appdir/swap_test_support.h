// What the swap's tests share.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace tessaly::appdir::testing {

// The names of a folder's entries.
inline std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

}  // namespace tessaly::appdir::testing
