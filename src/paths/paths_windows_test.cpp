// The shared-folder contract's Windows places: home, configuration folder, console library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing.h"
#include "paths/paths.h"
#include "setup/claude.h"

namespace tessaly::paths {
namespace {

using core::testing::ScopedEnv;
using core::testing::TempDir;

// HOME wins when it has text; unset or empty, it gives way to USERPROFILE, and with neither the
// result is an empty string, not an error.
TEST(PathsWindowsTest, HomeIsHOMEThenUSERPROFILE) {
  struct Case {
    std::optional<std::string> home, profile;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\Users\\h", "C:\\Users\\p", "C:\\Users\\h"},
      {std::nullopt, "C:\\Users\\p", "C:\\Users\\p"},
      {"", "C:\\Users\\p", "C:\\Users\\p"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv h("HOME", c.home);
    ScopedEnv p("USERPROFILE", c.profile);
    EXPECT_EQ(Home(), c.want) << c.home.value_or("(unset)");
  }
}

// The console's main folder is below %ProgramData%, whatever the home folder; the library, the
// plugin folder and the default shared folder follow it.
TEST(PathsWindowsTest, ConsoleFoldersAreBelowProgramData) {
  TempDir data;
  // Points away from the temporary folder, so a library path built from HOME would fail the
  // comparisons below.
  ScopedEnv h("HOME", "C:\\Users\\someone");
  ScopedEnv pd("ProgramData", data.path());
  ScopedEnv shared("MA3_SHARED_DIR", std::nullopt);
  // Console paths come back normalised: "/" separators, no doubled ones.
  const std::string lib = std::filesystem::path(data / "MALightingTechnology/gma3_library")
                              .lexically_normal()
                              .generic_string();
  EXPECT_EQ(MA3LibraryCandidates(), std::vector<std::string>{lib});
  EXPECT_EQ(DefaultSharedDir(), lib + "/tessaly");
  EXPECT_EQ(SharedDir(), lib + "/tessaly");
  EXPECT_FALSE(MA3PluginDir());
  // Nothing is created inside a missing library, in either separator style.
  EXPECT_TRUE(InsideMissingLibrary(lib + "/tessaly"));
  std::string backslashed = lib + "\\tessaly";
  // Turns every separator round, so the check passes only if both sides are normalised to "/"
  // before they are compared.
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  EXPECT_TRUE(InsideMissingLibrary(backslashed));
  auto made = MakeDir(backslashed);
  ASSERT_FALSE(made);
  EXPECT_TRUE(core::Is(made.error(), ErrNoConsoleLibrary));

  // Makes the library as a parent of datapools. core::MkdirAll is called directly because MakeDir
  // would refuse this path.
  ASSERT_TRUE(core::MkdirAll(lib + "\\datapools"));
  EXPECT_FALSE(InsideMissingLibrary(backslashed));
  auto plugins = MA3PluginDir();
  ASSERT_TRUE(plugins) << plugins.error().Message();
  EXPECT_EQ(*plugins, lib + "/datapools/plugins");

  // Hides the earlier override for the rest of the test. The built-in default is written with a
  // backslash, yet comes back with "/" from the normalising.
  ScopedEnv unset("ProgramData", std::nullopt);
  EXPECT_EQ(MA3LibraryCandidates(),
            std::vector<std::string>{"C:/ProgramData/MALightingTechnology/gma3_library"});
}

// Unlike the console paths, these are not normalised: APPDATA keeps its backslashes and the joined
// part is added with "/", hence the mixed separators.
TEST(PathsWindowsTest, ConfigurationFoldersAreBelowAPPDATA) {
  ScopedEnv appData("APPDATA", "C:\\Users\\someone\\AppData\\Roaming");
  ScopedEnv state("TESSALY_STATE_DIR", std::nullopt);
  EXPECT_EQ(*UserConfigDir(), "C:\\Users\\someone\\AppData\\Roaming");
  EXPECT_EQ(*StateDir(), "C:\\Users\\someone\\AppData\\Roaming/Tessaly");
  EXPECT_EQ(setup::ClaudeDesktopConfigPath(),
            "C:\\Users\\someone\\AppData\\Roaming/Claude/claude_desktop_config.json");

  // Only UserConfigDir is expected to fail here; StateDir would go on to try the home folder.
  ScopedEnv unset("APPDATA", std::nullopt);
  auto dir = UserConfigDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message(), "%APPDATA% is not defined");
}

}  // namespace
}  // namespace tessaly::paths
