#include "setup/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/text.h"
#include "paths/paths.h"
#include "setup/claude.h"
#include "setup/claude_internal.h"
#include "setup/install.h"
#include "setup/setup_test_support.h"

namespace tessaly::setup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReadText;
using testing::ScopedEnv;
using testing::SetupHome;
using ::testing::StartsWith;
using testing::WriteText;

Time At(std::string_view rfc3339) {
  Time t;
  EXPECT_TRUE(core::ParseRFC3339(rfc3339, &t)) << rfc3339;
  return t;
}

class SettingsTest : public ::testing::Test {
 protected:
  SetupHome home;
};

TEST_F(SettingsTest, SettingsFolderRules) {
  // TESSALY_STATE_DIR wins and is created on first access.
  {
    ScopedEnv state("TESSALY_STATE_DIR", home.home() + "/state/deep");
    EXPECT_EQ(settingsPath(), home.home() + "/state/deep/settings.json");
    EXPECT_TRUE(fs::is_directory(home.home() + "/state/deep"));
  }
  // An empty TESSALY_STATE_DIR counts as unset.
  ScopedEnv state("TESSALY_STATE_DIR", "");
#ifdef __APPLE__
  const std::string base = home.home() + "/Library/Application Support";
#else
  const std::string base = home.home() + "/.config";
#endif
  EXPECT_EQ(settingsPath(), base + "/Tessaly/settings.json");
  EXPECT_TRUE(fs::is_directory(base + "/Tessaly"));

  // The folder cannot be made: a file stands where the configuration folder should be.
  WriteText(home.home() + "/file", "x");
  {
#ifdef __APPLE__
    ScopedEnv h("HOME", home.home() + "/file");
    const std::string blocked = home.home() + "/file/Library/Application Support/Tessaly";
#elif defined(_WIN32)
    ScopedEnv appData("APPDATA", home.home() + "/file");
    const std::string blocked = home.home() + "/file/Tessaly";
#else
    ScopedEnv xdg("XDG_CONFIG_HOME", home.home() + "/file");
    const std::string blocked = home.home() + "/file/Tessaly";
#endif
    auto path = settingsPath();
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error().Message(), StartsWith("creating " + blocked + ": "));
  }
  // No HOME: the home folder is the password database's, as everywhere else (only looked up
  // here, not created, since that is the real home of the user running the tests).
  {
    ScopedEnv h("HOME", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
#ifdef __APPLE__
    EXPECT_EQ(paths::StateDir(), paths::Home() + "/Library/Application Support/Tessaly");
#elif defined(_WIN32)
    // Below %APPDATA%, whatever the home (which falls back to %USERPROFILE%).
    EXPECT_EQ(paths::StateDir(), home.home() + "/.config/Tessaly");
#else
    EXPECT_EQ(paths::StateDir(), paths::Home() + "/.config/Tessaly");
#endif
    EXPECT_NE(paths::Home(), "");
  }
}

TEST_F(SettingsTest, MarkSetupCompletedRecordsTheFirstTimeOnly) {
  ScopedEnv state("TESSALY_STATE_DIR", home.home() + "/state");
  const std::string file = home.home() + "/state/settings.json";
  EXPECT_FALSE(SetupCompleted());
  EXPECT_EQ(LoadSettings(), Time{});

  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(MarkSetupCompleted());
  const auto after = std::chrono::system_clock::now();
  const Time first = LoadSettings();
  EXPECT_GE(first, before);
  EXPECT_LE(first, after);
  EXPECT_TRUE(SetupCompleted());
  const std::string text = ReadText(file);
  EXPECT_EQ(text, "{\n  \"setup_completed_at\": \"" + core::FormatRFC3339(first) + "\"\n}");
#ifndef _WIN32  // Windows has no permission bits
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  ASSERT_TRUE(MarkSetupCompleted());
  EXPECT_EQ(ReadText(file), text);
  EXPECT_EQ(LoadSettings(), first);
}

TEST_F(SettingsTest, RacingCompletionsAllSucceed) {
  ScopedEnv state("TESSALY_STATE_DIR", home.home() + "/state");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!MarkSetupCompleted()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(SetupCompleted());
}

TEST_F(SettingsTest, UnreadableSettingsCountAsNotCompleted) {
  ScopedEnv state("TESSALY_STATE_DIR", home.home() + "/state");
  const std::string file = home.home() + "/state/settings.json";
  for (std::string content : {"", "{", "[]", R"({"setup_completed_at": 5})",
                              R"({"setup_completed_at": "yesterday"})", "{}", "null"}) {
    fs::remove(file);
    if (!content.empty()) WriteText(file, content);
    EXPECT_EQ(LoadSettings(), Time{}) << content;
  }
  WriteText(file, R"({"setup_completed_at": "2025-01-31T14:03:22.512+01:00", "other": 1})");
  EXPECT_EQ(LoadSettings(), At("2025-01-31T13:03:22.512Z"));
}

TEST_F(SettingsTest, SaveFailureIsReported) {
  ScopedEnv state("TESSALY_STATE_DIR", home.home() + "/state");
  // A folder where the file should be: the rename fails and the temporary file goes again.
  fs::create_directories(home.home() + "/state/settings.json/occupied");
  auto st = MarkSetupCompleted();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(),
              StartsWith("rename " + home.home() + "/state/settings.json.tmp-"));
  EXPECT_FALSE(SetupCompleted());
#ifdef _WIN32  // TreeBytes names entries with the system's separator
  const std::string occupied = "settings.json\\occupied";
#else
  const std::string occupied = "settings.json/occupied";
#endif
  EXPECT_THAT(testing::TreeBytes(home.home() + "/state"),
              ::testing::ElementsAre(::testing::Key("settings.json"), ::testing::Key(occupied)));
}

TEST_F(SettingsTest, MCPMarkerRoundTrip) {
  home.MakeLibrary();
  const std::string dir = home.shared();  // the default shared directory, not yet there
  const Time started = At("2025-03-04T05:06:07.25Z");
  ASSERT_TRUE(WriteMCPMarker(dir, "0.7.0", started));
  const std::string file = dir + "/mcp-alive.json";
  EXPECT_EQ(ReadText(file), "{\n  \"startedAt\": \"" + core::FormatRFC3339(started) +
                                "\",\n  \"pid\": " + std::to_string(::getpid()) +
                                ",\n  \"version\": \"0.7.0\"\n}");
#ifndef _WIN32  // Windows has no permission bits
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif

  auto m = readMCPMarker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->StartedAt, started);
  EXPECT_EQ(m->PID, ::getpid());
  EXPECT_EQ(m->Version, "0.7.0");
}

TEST_F(SettingsTest, MCPMarkerIsReadFromTheDefaultSharedDirOnly) {
  // MA3_SHARED_DIR points elsewhere (see SetupHome): a marker there is not the one read.
  ASSERT_TRUE(WriteMCPMarker(::getenv("MA3_SHARED_DIR"), "0.7.0", At("2025-01-01T00:00:00Z")));
  EXPECT_FALSE(readMCPMarker());
}

// Without the console's library the markers live in the state folder, where the readers find
// them; once the library is there, the newest marker of the two places counts.
TEST_F(SettingsTest, WithoutTheConsoleMarkersGoToTheStateFolder) {
  const std::string state = home.home() + "/.config/Tessaly";
  ASSERT_EQ(paths::OwnFilesDir(DefaultSharedDir()), state);
  ASSERT_TRUE(WriteMCPMarker(state, "0.6.0", At("2025-02-01T00:00:00Z")));
  ASSERT_TRUE(writeConfigWrittenMarker(DefaultSharedDir(), At("2025-01-01T00:00:00Z")));
  EXPECT_FALSE(fs::exists(home.home() + "/MALightingTechnology"));
  EXPECT_TRUE(fs::exists(state + "/tessaly-config-written.json"));
  ASSERT_TRUE(readMCPMarker());
  EXPECT_EQ(readMCPMarker()->Version, "0.6.0");
  EXPECT_EQ(configWrittenTime(), At("2025-01-01T00:00:00Z"));

  // Asked to write into the missing library itself, the marker refuses and creates nothing.
  auto refused = WriteMCPMarker(home.shared(), "0.7.0", At("2025-03-01T00:00:00Z"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(core::Is(refused.error(), paths::ErrNoConsoleLibrary));
  EXPECT_FALSE(fs::exists(home.home() + "/MALightingTechnology"));

  home.MakeLibrary();
  ASSERT_TRUE(WriteMCPMarker(home.shared(), "0.7.0", At("2025-03-01T00:00:00Z")));
  EXPECT_EQ(readMCPMarker()->Version, "0.7.0") << "the newer start, in the shared folder";
  ASSERT_TRUE(WriteMCPMarker(home.shared(), "0.5.0", At("2024-12-01T00:00:00Z")));
  EXPECT_EQ(readMCPMarker()->Version, "0.6.0") << "the state folder's marker is newer now";
  EXPECT_EQ(configWrittenTime(), At("2025-01-01T00:00:00Z"));
}

TEST_F(SettingsTest, UndecodableMarkersAreNotRead) {
  const std::string file = home.shared() + "/mcp-alive.json";
  for (std::string content : {"{", "[]", R"({"startedAt": "noon"})", R"({"pid": "12"})",
                              R"({"pid": 1.5})", R"({"version": 7})", R"({"startedAt": 5})"}) {
    WriteText(file, content);
    EXPECT_FALSE(readMCPMarker()) << content;
  }
  WriteText(file, R"({"pid": 12})");  // no start time, no version: read, both zero
  auto m = readMCPMarker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->StartedAt, Time{});
  EXPECT_EQ(m->PID, 12);
  EXPECT_EQ(m->Version, "");
}

TEST_F(SettingsTest, MCPMarkerWriteFailureIsReturned) {
  WriteText(home.home() + "/file", "x");
  auto st = WriteMCPMarker(home.home() + "/file/shared", "0.7.0", At("2025-01-01T00:00:00Z"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("mkdir"));
}

}  // namespace
}  // namespace tessaly::setup
