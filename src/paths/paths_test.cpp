/*
 * Checks the path functions on Unix by overriding environment variables and comparing the returned
 * text, or by looking at what appeared on disk. The PathsTest fixture starts each of its tests
 * with the library missing; several tests then create that folder partway through and repeat the
 * calls to see the answers change. Overrides inside a nested block end with it, so the
 * expectations after the block see the fixture's settings again.
 */
#include "paths/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/testing.h"

namespace tessaly::paths {
namespace {

namespace fs = std::filesystem;
using core::testing::ScopedEnv;
using core::testing::TempDir;

// Asks the password database directly, so that Home() is checked against a separate lookup.
std::string passwordHome() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// A fresh home with no console library, and every setting that moves a path cleared.
struct PathsTest : ::testing::Test {
  // Members are built in this order, so the two folders must stay ahead of the overrides that take
  // their paths.
  TempDir home;
  TempDir state;
  ScopedEnv h{"HOME", home.path()};
  ScopedEnv shared{"MA3_SHARED_DIR", std::nullopt};
  ScopedEnv stateDir{"TESSALY_STATE_DIR", state.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};

  // Only names the folder; a test that needs the library creates it itself.
  std::string library() const { return home / "MALightingTechnology/gma3_library"; }
};

// Does not use the fixture, since it needs HOME unset, empty and set in turn.
TEST(HomeTest, HomeFallsBackToThePasswordDatabase) {
  {
    ScopedEnv h("HOME", std::nullopt);
    ScopedEnv shared("MA3_SHARED_DIR", std::nullopt);
    const std::string pw = passwordHome();
    ASSERT_FALSE(pw.empty());
    EXPECT_EQ(Home(), pw);
    // The candidates are normalised, so the expected text must be too: a password entry of /root/
    // would otherwise leave a doubled slash.
    const std::string lib = fs::path(pw + "/MALightingTechnology/gma3_library").lexically_normal();
    EXPECT_EQ(MA3LibraryCandidates(), std::vector<std::string>{lib});
    EXPECT_EQ(DefaultSharedDir(), lib + "/tessaly");
    EXPECT_EQ(SharedDir(), DefaultSharedDir());
  }
  {
    ScopedEnv h("HOME", "");
    EXPECT_EQ(Home(), passwordHome()) << "an empty HOME counts as unset";
  }
  ScopedEnv h("HOME", "/some/home/");
  // Home() keeps the trailing slash as written; it disappears only when the library path is
  // normalised, as the next expectation shows.
  EXPECT_EQ(Home(), "/some/home/");
  EXPECT_EQ(DefaultSharedDir(), "/some/home/MALightingTechnology/gma3_library/tessaly");
}

TEST_F(PathsTest, SharedFolderAndExports) {
  EXPECT_EQ(SharedDir(), library() + "/tessaly");
  EXPECT_EQ(ExportsDir(), library() + "/tessaly/exports");
  ScopedEnv s("MA3_SHARED_DIR", "/elsewhere/x");
  EXPECT_EQ(SharedDir(), "/elsewhere/x");
  EXPECT_EQ(ExportsDir(), "/elsewhere/x/exports");
  EXPECT_EQ(DefaultSharedDir(), library() + "/tessaly") << "the setting moves only SharedDir";
}

// Runs one table twice, before and after the library is created, so the only difference between
// the passes is the library's presence.
TEST_F(PathsTest, InsideMissingLibraryUntilTheLibraryExists) {
  struct Case {
    std::string path;
    bool inside;
  };
  // The fourth path has a "." part, a doubled slash and a trailing slash, and reduces to
  // library()/tessaly/exports before it is compared.
  const Case cases[] = {
      {library(), true},
      {library() + "/", true},
      {library() + "/tessaly", true},
      {library() + "/./tessaly//exports/", true},
      {home / "MALightingTechnology", false},  // the parent is not the library
      {library() + "2/tessaly", false},        // a sibling with a longer name
      {home / "elsewhere", false},
      {"/tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(InsideMissingLibrary(c.path), c.inside) << c.path;
  fs::create_directories(library());
  // The paths below the library now pass although the tessaly folder itself still does not exist:
  // only the library counts.
  for (const Case& c : cases) EXPECT_FALSE(InsideMissingLibrary(c.path)) << c.path;
}

TEST_F(PathsTest, MakeDirCreatesNothingInsideAMissingLibrary) {
  core::Status st = MakeDir(DefaultSharedDir());
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::Is(st.error(), ErrNoConsoleLibrary));
  EXPECT_EQ(st.error().Message(),
            "grandMA3 onPC's library " + library() + " does not exist, so " + DefaultSharedDir() +
                " inside it was not created. Install grandMA3 onPC and start it once, or set "
                "MA3_SHARED_DIR to a folder outside it.");
  // Even the library's parent is absent, so the refusal came before any folder was made.
  EXPECT_FALSE(fs::exists(home / "MALightingTechnology"));

  ASSERT_TRUE(MakeDir(home / "own/a/b"));  // outside the library: made with parents
  EXPECT_TRUE(fs::is_directory(home / "own/a/b"));

  fs::create_directories(library());
  // The same kind of path that was refused above is now made, with tessaly created on the way to
  // exports.
  ASSERT_TRUE(MakeDir(ExportsDir()));
  EXPECT_TRUE(fs::is_directory(library() + "/tessaly/exports"));
}

TEST_F(PathsTest, OwnFilesGoToTheStateFolderWhileTheLibraryIsMissing) {
  // The shared folder defaults to one inside the missing library, so the log goes to the state
  // folder.
  ASSERT_EQ(CommandLogDir(), state.path());
  EXPECT_EQ(CommandLogPath(), state / "commands.jsonl");
  EXPECT_EQ(OwnFilesDir(DefaultSharedDir()), state.path());
  EXPECT_FALSE(fs::exists(home / "MALightingTechnology"));
  {
    // This folder does not exist either, but it lies outside the library, so it is used as given.
    ScopedEnv s("MA3_SHARED_DIR", home / "shared");
    EXPECT_EQ(CommandLogPath(), home / "shared/commands.jsonl") << "a shared folder of its own";
  }
  {
    // A state folder that is not there yet is made when own files go to it.
    ScopedEnv st("TESSALY_STATE_DIR", state / "new/state");
    EXPECT_EQ(CommandLogDir(), state / "new/state");
    EXPECT_TRUE(fs::is_directory(state / "new/state"));
  }
  fs::create_directories(library());
  // Creating the library is enough to move the log back; no setting changed.
  EXPECT_EQ(CommandLogPath(), library() + "/tessaly/commands.jsonl");
  EXPECT_EQ(OwnFilesDir(DefaultSharedDir()), DefaultSharedDir());
}

TEST_F(PathsTest, StateFolderAndMarkerReadDirs) {
  EXPECT_EQ(StateDir(), state.path());
  EXPECT_EQ(MarkerReadDirs(), (std::vector<std::string>{DefaultSharedDir(), state.path()}));
  {
    // Differs from the default shared folder only by the trailing slash, so it must be recognised
    // as the same folder.
    ScopedEnv st("TESSALY_STATE_DIR", DefaultSharedDir() + "/");
    EXPECT_EQ(MarkerReadDirs(), std::vector<std::string>{DefaultSharedDir()}) << "no repeat";
  }
  // Lasts to the end of the test, so StateDir works from the configuration folder from here on.
  ScopedEnv st("TESSALY_STATE_DIR", std::nullopt);
#ifdef __APPLE__
  EXPECT_EQ(StateDir(), home / "Library/Application Support/Tessaly");
#else
  EXPECT_EQ(StateDir(), home / ".config/Tessaly");
  {
    ScopedEnv x("XDG_CONFIG_HOME", home / "xdg");
    EXPECT_EQ(StateDir(), home / "xdg/Tessaly");
  }
  {
    ScopedEnv x("XDG_CONFIG_HOME", "relative/xdg");
    EXPECT_EQ(StateDir(), home / ".config/Tessaly") << "a relative XDG_CONFIG_HOME is ignored";
  }
#endif
  EXPECT_FALSE(fs::exists(home / ".config/Tessaly")) << "StateDir creates nothing";
  auto made = EnsureStateDir();
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(*made, home / ".config/Tessaly");
  EXPECT_TRUE(fs::is_directory(*made));
}

TEST_F(PathsTest, EnsureStateDirNamesTheFolderItCouldNotCreate) {
  ScopedEnv st("TESSALY_STATE_DIR", std::nullopt);
  // A regular file in this place makes it impossible to create a folder below it, whatever the
  // user's permissions.
  const std::string blocker = home / ".config";
  { std::ofstream(blocker) << "a file where the folder should be"; }
  auto dir = EnsureStateDir();
  ASSERT_FALSE(dir);
  // rfind with position 0 tests for a prefix; the cause that follows is left open because its
  // wording comes from elsewhere.
  EXPECT_EQ(dir.error().Message().rfind("creating " + blocker + "/Tessaly: ", 0), 0u)
      << dir.error().Message();
}

TEST_F(PathsTest, LibraryAndPluginFolder) {
  auto lib = MA3LibraryDir();
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().Message(),
            "MA3 library directory not found; expected one of: " + library());
  // MA3PluginDir hands on the library's error without adding to it.
  EXPECT_EQ(MA3PluginDir().error().Message(), lib.error().Message());
  fs::create_directories(library());
  EXPECT_EQ(MA3LibraryDir(), library());
  // Only the library was created, so this path is returned without the plugin folder existing.
  EXPECT_EQ(MA3PluginDir(), library() + "/datapools/plugins");
}

}  // namespace
}  // namespace tessaly::paths
