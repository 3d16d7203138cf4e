// The README's table of where things are on each system says what the code of this system gives:
// the paths are computed with the home folder (and Windows' folders) set to the placeholders the
// table uses, and compared with this system's column. Each system's test run checks its column.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/testing.h"
#include "paths/paths.h"
#include "setup/claude.h"

namespace tessaly::setup {
namespace {

using core::testing::ScopedEnv;

#if defined(_WIN32)
constexpr char kColumn[] = "Windows";
#elif defined(__APPLE__)
constexpr char kColumn[] = "macOS";
#else
constexpr char kColumn[] = "Linux";
#endif

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
      cell = cell.substr(1, cell.size() - 2);
    }
    out.push_back(cell);
  }
  return out;
}

// The rows of the table whose header is "| What | Linux | macOS | Windows |": the first cell
// mapped to this system's cell.
std::map<std::string, std::string> readmeTable() {
  std::stringstream in(core::testing::ReadText(TESSALY_README));
  std::map<std::string, std::string> rows;
  size_t column = 0;
  for (std::string line; std::getline(in, line);) {
    if (column == 0) {
      if (!line.starts_with("| What | Linux |")) continue;
      const std::vector<std::string> head = cells(line);
      column = static_cast<size_t>(std::find(head.begin(), head.end(), kColumn) - head.begin());
      continue;
    }
    if (!line.starts_with("|")) break;
    const std::vector<std::string> row = cells(line);
    if (row.size() > column && !row[0].starts_with("---")) rows[row[0]] = row[column];
  }
  return rows;
}

TEST(ReadmePaths, TheTableSaysWhatThisSystemsCodeGives) {
  ScopedEnv home("HOME", "~");
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv state("TESSALY_STATE_DIR", std::nullopt);
  ScopedEnv shared("MA3_SHARED_DIR", std::nullopt);
  ScopedEnv programData("ProgramData", "%ProgramData%");
  ScopedEnv appData("APPDATA", "%APPDATA%");
  const std::vector<std::string> libraries = paths::MA3LibraryCandidates();
  ASSERT_FALSE(libraries.empty());
  std::map<std::string, std::string> want = {
      {"Shared folder", paths::SharedDir()},
      {"Console's plugin folder",
       core::JoinPath(core::JoinPath(libraries.front(), "datapools"), "plugins")},
      {"Claude Desktop's configuration", ClaudeDesktopConfigPath()},
      {"Tessaly's state folder", paths::StateDir().value_or("(no state folder)")},
  };
#if defined(_WIN32)
  for (auto& [what, path] : want) std::replace(path.begin(), path.end(), '/', '\\');
#endif
  EXPECT_EQ(readmeTable(), want) << "the README's column " << kColumn;
}

}  // namespace
}  // namespace tessaly::setup
