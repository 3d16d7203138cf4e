#include "setup/claude.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/text.h"
#include "setup/claude_internal.h"
#include "setup/install.h"
#include "setup/settings.h"
#include "setup/setup_test_support.h"

namespace tessaly::setup {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadText;
using testing::ScopedEnv;
using testing::SetupHome;
using ::testing::StartsWith;
using testing::WriteText;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

class ClaudeTest : public ::testing::Test {
 protected:
  SetupHome home;
  std::string config = home.config();
  std::string marker = home.shared() + "/tessaly-config-written.json";
};

#ifdef __linux__
TEST_F(ClaudeTest, ConfigPathFollowsXdgConfigHome) {
  EXPECT_EQ(ClaudeDesktopConfigPath(), home.home() + "/.config/Claude/claude_desktop_config.json");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
    EXPECT_EQ(ClaudeDesktopConfigPath(), "/xdg/conf/Claude/claude_desktop_config.json");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/conf");  // invalid by the XDG rules: ignored
    EXPECT_EQ(ClaudeDesktopConfigPath(),
              home.home() + "/.config/Claude/claude_desktop_config.json");
  }
}
#endif

TEST_F(ClaudeTest, RegisterCreatesTheExactFileAndTheMarker) {
  const std::string given = home.home() + "/given shared";
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(RegisterClaude("/Apps/Tessaly <&> \"x\"", given));
  const auto after = std::chrono::system_clock::now();

  EXPECT_EQ(ReadText(config),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"Tessaly\": {\n"
            "      \"args\": [\n"
            "        \"--mcp\"\n"
            "      ],\n"
            "      \"command\": \"/Apps/Tessaly \\u003c\\u0026\\u003e \\\"x\\\"\",\n"
            "      \"env\": {\n"
            "        \"MA3_OSC_ADDRESS\": \"/cmd\",\n"
            "        \"MA3_OSC_HOST\": \"127.0.0.1\",\n"
            "        \"MA3_OSC_PORT\": \"8000\",\n"
            "        \"MA3_PLUGIN_TRIGGER\": \"Plugin \\\"Tessaly\\\"\",\n"
            "        \"MA3_SHARED_DIR\": \"" +
                given +
                "\"\n"
                "      }\n"
                "    }\n"
                "  }\n"
                "}");
#ifndef _WIN32  // Windows has no permission bits
  EXPECT_EQ(StatOf(config).st_mode & 0777, 0644u);
  EXPECT_EQ(StatOf(fs::path(config).parent_path().string()).st_mode & 0777, 0755u);
#endif
  // No temporary file is left beside it.
  EXPECT_EQ(testing::TreeBytes(fs::path(config).parent_path().string()).size(), 1u);

  // The marker goes into the shared directory given; configWrittenTime reads the default one.
  const std::string text = ReadText(given + "/tessaly-config-written.json");
  ASSERT_THAT(text, StartsWith("{\n  \"writtenAt\": \""));
  ASSERT_THAT(text, ::testing::EndsWith("\"\n}"));
  const std::string stamp = text.substr(18, text.size() - 18 - 3);
  Time t;
  ASSERT_TRUE(core::ParseRFC3339(stamp, &t)) << stamp;
  EXPECT_EQ(core::FormatRFC3339(t), stamp);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
#ifndef _WIN32  // Windows has no permission bits
  EXPECT_EQ(StatOf(given + "/tessaly-config-written.json").st_mode & 0777, 0644u);
#endif
  EXPECT_EQ(configWrittenTime(), Time{});

  ASSERT_TRUE(RegisterClaude("/Apps/Tessaly", home.shared()));
  EXPECT_GE(configWrittenTime(), t);
}

// The entry for command "/new/Tessaly" and the shared directory dir, its key's line indented by
// indent.
std::string Entry(const std::string& dir, const std::string& indent, std::string userEnv = "") {
  const std::string i1 = indent + "  ", i2 = indent + "    ";
  return "{\n" + i1 + "\"args\": [\n" + i2 + "\"--mcp\"\n" + i1 + "],\n" + i1 +
         "\"command\": \"/new/Tessaly\",\n" + i1 + "\"env\": {\n" + i2 +
         "\"MA3_OSC_ADDRESS\": \"/cmd\",\n" + i2 + "\"MA3_OSC_HOST\": \"127.0.0.1\",\n" + i2 +
         "\"MA3_OSC_PORT\": \"8000\",\n" + i2 +
         "\"MA3_PLUGIN_TRIGGER\": \"Plugin \\\"Tessaly\\\"\",\n" + i2 + "\"MA3_SHARED_DIR\": \"" +
         dir + "\"" + userEnv + "\n" + i1 + "}\n" + indent + "}";
}

// Registration changes the Tessaly entry and nothing else: every other byte of the file stays
// (numbers beyond a float's precision, trailing zeros, bytes that are not UTF-8, escapes, the
// user's order and spacing). Registering again changes nothing; unregistering removes exactly
// the entry, which gives back the original bytes when the entry was added to an existing
// mcpServers. No other file in the folder changes and no temporary file stays.
TEST_F(ClaudeTest, RegistrationChangesOnlyItsOwnEntry) {
  home.MakeLibrary();  // the marker goes into the default shared folder beside the console's
  const std::string d = home.shared();
  const std::string others =
      "{\n"
      "  \"zeta\": [9007199254740993, 1.10, 1e400, -0.0, 12345678901234567890123],\n"
      "  \"mcpServers\": {\n"
      "    \"alpha\": {\"command\": \"/bin/a\", \"env\": {\"K\": \"caf\xff\xfe \\u00e9 <&>\"}},\n"
      "    \"zulu\": {\"command\": \"/bin/z\"}\n"
      "  },\n"
      "  \"b\\u00e4d\": \"\x80\xc3\x28 raw\"\n"
      "}\n";
  struct Case {
    std::string name;
    std::string before;
    std::string registered;
    std::string unregistered;  // empty: the same as before
    // What the first registration names as replaced or dropped (the second names nothing).
    std::vector<std::string> overridden = {};
  };
  // A value is shown as its JSON text cut to 80 bytes (the shared folder's path is longer on some
  // machines).
  std::string shown = "\"" + d + "\"";
  if (shown.size() > 80) shown = shown.substr(0, 80) + "\u2026";
  const Case cases[] = {
      {"added between other servers", others,
       "{\n"
       "  \"zeta\": [9007199254740993, 1.10, 1e400, -0.0, 12345678901234567890123],\n"
       "  \"mcpServers\": {\n"
       "    \"Tessaly\": " +
           Entry(d, "    ") +
           ",\n"
           "    \"alpha\": {\"command\": \"/bin/a\", \"env\": {\"K\": \"caf\xff\xfe \\u00e9 "
           "<&>\"}},\n"
           "    \"zulu\": {\"command\": \"/bin/z\"}\n"
           "  },\n"
           "  \"b\\u00e4d\": \"\x80\xc3\x28 raw\"\n"
           "}\n",
       ""},
      {"old entry replaced in place, its string env kept as written",
       "{\"x\": 1.50, \"mcpServers\": {\"a\": {}, \"Tessaly\": {\"command\": \"/old\", "
       "\"args\": [\"--old\"], \"disabled\": true, \"env\": {\"MA3_OSC_PORT\": \"9000\", "
       "\"MA3_SHARED_DIR\": \"/x\xff\\u001b[2J\", \"MY_KEY\": \"m\xffine\", \"NUM\": 5, "
       "\"NIL\": null, \"\\u005a\": \"<b>\", \"MA3_OSC_HOST\": \"127.0.0.1\"}}, \"z\": {}}}",
       "{\"x\": 1.50, \"mcpServers\": {\"a\": {}, \"Tessaly\": " +
           Entry(d, "", ",\n    \"MY_KEY\": \"m\xffine\",\n    \"\\u005a\": \"<b>\"") +
           ", \"z\": {}}}",
       "{\"x\": 1.50, \"mcpServers\": {\"a\": {}, \"z\": {}}}",
       // In the entry's order; values as their JSON text, bytes that are not printable UTF-8 as
       // \xNN; a value that already is Tessaly's (MA3_OSC_HOST) is not named.
       {"replaced command \"/old\" with \"/new/Tessaly\"",
        "replaced args [\"--old\"] with [\"--mcp\"]", "dropped disabled: true",
        "replaced MA3_OSC_PORT \"9000\" with \"8000\"",
        "replaced MA3_SHARED_DIR \"/x\\xff\\u001b[2J\" with " + shown,
        "dropped NUM: 5 from env (only text values are kept)",
        "dropped NIL: null from env (only text values are kept)"}},
      {"compact, entry added last", "{\"mcpServers\":{\"A\":{\"command\":\"/x\"}},\"n\":1e2}",
       "{\"mcpServers\":{\"A\":{\"command\":\"/x\"},\"Tessaly\": " + Entry(d, "") + "},\"n\":1e2}",
       ""},
      {"no mcpServers", "{\n  \"a\": 0.10,\n  \"z\": true\n}",
       "{\n  \"a\": 0.10,\n  \"mcpServers\": {\n    \"Tessaly\": " + Entry(d, "    ") +
           "\n  },\n  \"z\": true\n}",
       "{\n  \"a\": 0.10,\n  \"mcpServers\": {},\n  \"z\": true\n}"},
      {"null mcpServers", "{\"mcpServers\": null, \"k\": 1}",
       "{\"mcpServers\": {\n  \"Tessaly\": " + Entry(d, "  ") + "\n}, \"k\": 1}",
       "{\"mcpServers\": {}, \"k\": 1}"},
      {"empty mcpServers", "{\n  \"mcpServers\": { }\n}",
       "{\n  \"mcpServers\": {\n    \"Tessaly\": " + Entry(d, "    ") + "\n  }\n}",
       "{\n  \"mcpServers\": {}\n}"},
      {"empty document object", "{}",
       "{\n  \"mcpServers\": {\n    \"Tessaly\": " + Entry(d, "    ") + "\n  }\n}",
       "{\n  \"mcpServers\": {}\n}"},
      {"null document", " null ",
       "{\n  \"mcpServers\": {\n    \"Tessaly\": " + Entry(d, "    ") + "\n  }\n}",
       "{\n  \"mcpServers\": {}\n}"},
  };
  const std::string folder = fs::path(config).parent_path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    WriteText(config, c.before);
    WriteText(folder + "/other-file.json", "{\"x\": 9007199254740993}");
    const auto before = testing::TreeBytes(folder);

    auto overridden = RegisterClaude("/new/Tessaly", d);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(*overridden, c.overridden);
    EXPECT_EQ(ReadText(config), c.registered);
    EXPECT_EQ(registeredCommand(), "/new/Tessaly");
    overridden = RegisterClaude("/new/Tessaly", d);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(*overridden, std::vector<std::string>{});
    EXPECT_EQ(ReadText(config), c.registered);

    auto removed = UnregisterClaude();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    const std::string unregistered = c.unregistered.empty() ? c.before : c.unregistered;
    EXPECT_EQ(ReadText(config), unregistered);
    EXPECT_FALSE(IsInstalled());
    auto after = testing::TreeBytes(folder);
    after["claude_desktop_config.json"] = before.at("claude_desktop_config.json");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::exists(marker));  // unregistration leaves the marker

    // With no entry left, unregistering writes nothing at all.
    const ino_t inode = StatOf(config).st_ino;
    removed = UnregisterClaude();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_EQ(ReadText(config), unregistered);
    EXPECT_EQ(StatOf(config).st_ino, inode);
  }
}

TEST_F(ClaudeTest, MissingFileHasNothingToRemove) {
  auto removed = UnregisterClaude();
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_FALSE(fs::exists(fs::path(config).parent_path()));
}

// Whatever makes the attempt fail, the user's file keeps its bytes, no marker is written, no
// temporary file is left and nothing else in the home folder changes.
TEST_F(ClaudeTest, AFailedAttemptLeavesTheFileUntouched) {
  const std::string withEntry = R"({"mcpServers": {"Tessaly": {"command": "/a"}}, "x": 1})";
  const std::string deep = "{\"x\": " + std::string(200000, '[') + std::string(200000, ']') +
                           ", \"mcpServers\": {\"Tessaly\": {}}}";
  const std::string prefix = "update Claude Desktop config: ";
  struct Case {
    std::string name;
    std::string content;  // empty: config is made a folder
    bool readOnly;
    std::string want;      // the message starts with it
    bool unregisterFails;  // unregistration fails too (else it removes nothing)
  };
  const Case cases[] = {
      {"not JSON", "{\"mcpServers\": ", false,
       prefix + "parse existing config: invalid JSON at byte 15: unexpected end of input", true},
      {"array", "[1, 2]", false,
       prefix + "parse existing config: the document is a JSON array, not an object", true},
      {"text", "\"hello\"", false, prefix + "parse existing config: the document is a JSON string",
       true},
      {"trailing data", withEntry + " {}", false,
       prefix + "parse existing config: invalid JSON at byte 55: unexpected data after", true},
      {"raw control character", "{\"a\": \"x\ty\"}", false,
       prefix + "parse existing config: invalid JSON at byte 8: control character", true},
      {"200,000 levels deep", deep, false,
       prefix + "parse existing config: nesting deeper than 512 levels at byte 517", true},
#ifdef _WIN32  // a folder cannot be opened as a file there
      {"unreadable (a folder)", "", false, prefix + "open ", true},
#else
      {"unreadable (a folder)", "", false, prefix + "read ", true},
#endif
      {"mcpServers an array", R"({"mcpServers": [{"command": "/x"}], "k": 1})", false,
       prefix + "\"mcpServers\" is a JSON array, not an object; ", false},
      {"mcpServers a string", R"({"mcpServers": "mine"})", false,
       prefix + "\"mcpServers\" is a JSON string, not an object; ", false},
      {"mcpServers a number", R"({"mcpServers": 7, "keep": true})", false,
       prefix + "\"mcpServers\" is a JSON number, not an object; ", false},
      {"mcpServers twice", R"({"mcpServers": {}, "mcpServers": {"Tessaly": {}}})", false,
       prefix + "\"mcpServers\" appears 2 times in the file; ", true},
      {"read-only file", withEntry, true, prefix + config + " is read-only; it was left as it is",
       true},
  };
  const std::string folder = fs::path(config).parent_path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::remove_all(marker);
    if (c.content.empty()) {
      fs::create_directories(config + "/inside");
    } else {
      WriteText(config, c.content);
    }
    if (c.readOnly) ::chmod(config.c_str(), 0444);
    const auto before = testing::TreeBytes(home.home());

    auto reg = RegisterClaude("/b", home.shared());
    ASSERT_FALSE(reg);
    EXPECT_THAT(reg.error().Message(), StartsWith(c.want));
    EXPECT_EQ(testing::TreeBytes(home.home()), before);

    auto unreg = UnregisterClaude();
    if (c.unregisterFails) {
      ASSERT_FALSE(unreg);
      EXPECT_THAT(unreg.error().Message(), StartsWith(c.want));
    } else {
      ASSERT_TRUE(unreg) << unreg.error().Message();
      EXPECT_FALSE(*unreg);
    }
    EXPECT_EQ(testing::TreeBytes(home.home()), before);
    if (c.readOnly) {
      EXPECT_EQ(StatOf(config).st_mode & 0777, 0444u);
#ifdef _WIN32
      ::chmod(config.c_str(), 0644);  // Windows removes no read-only file
#endif
    }
  }

  // Two Tessaly entries: registration does not guess which to rebuild; unregistration removes
  // both (they are ours).
  const std::string twice =
      R"({"mcpServers": {"Tessaly": {}, "a": 1, "Tessaly": {"command": "/a"}}, "k": 1.0})";
  fs::remove_all(folder);
  WriteText(config, twice);
  auto reg = RegisterClaude("/b", home.shared());
  ASSERT_FALSE(reg);
  EXPECT_THAT(reg.error().Message(),
              StartsWith(prefix + "\"Tessaly\" appears 2 times in \"mcpServers\"; "));
  EXPECT_EQ(ReadText(config), twice);
  auto unreg = UnregisterClaude();
  ASSERT_TRUE(unreg);
  EXPECT_TRUE(*unreg);
  EXPECT_EQ(ReadText(config), R"({"mcpServers": {"a": 1}, "k": 1.0})");
}

// The reader keeps no stack per level: a configuration nested 200,000 deep, anywhere, is an
// answer of "not registered" to the status side, not a crash.
TEST_F(ClaudeTest, DeeplyNestedConfigurationIsNotRegistered) {
  WriteText(config, "{\"mcpServers\": {\"Tessaly\": {\"command\": \"/a\", \"x\": " +
                        std::string(200000, '{') + "}}}");
  EXPECT_EQ(registeredCommand(), std::nullopt);
  WriteText(config, "{\"mcpServers\": {\"Tessaly\": {\"command\": \"/a\", \"x\": " +
                        std::string(500, '[') + std::string(500, ']') + "}}}");
  EXPECT_EQ(registeredCommand(), "/a");
}

// Runs at the same time each use their own temporary file and take turns: none fails, and the
// file ends whole with every other byte kept.
TEST_F(ClaudeTest, ConcurrentRunsDoNotCollide) {
  const std::string others =
      "{\n  \"mcpServers\": {\n    \"other\": {\"n\": 9007199254740993}\n  }\n}";
  WriteText(config, others);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        bool ok = (t + i) % 2 == 0
                      ? static_cast<bool>(RegisterClaude("/new/Tessaly", home.shared()))
                      : static_cast<bool>(UnregisterClaude());
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(UnregisterClaude());
  EXPECT_EQ(ReadText(config), others);
  EXPECT_EQ(testing::TreeBytes(fs::path(config).parent_path().string()).size(), 1u);
}

// A change another program makes between our read and our rename is not lost: the edit is done
// again on top of it.
TEST_F(ClaudeTest, AChangeMadeMeanwhileIsKept) {
  WriteText(config, "{\"mcpServers\": {}}");
  int calls = 0;
  ASSERT_TRUE(writeMCPConfig(config, "/new/Tessaly", home.shared(), [&] {
    if (++calls == 1) WriteText(config, "{\"mcpServers\": {\"zz\": {\"command\": \"/z\"}}}");
  }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ReadText(config), "{\"mcpServers\": {\"Tessaly\": " + Entry(home.shared(), "") +
                                  ",\"zz\": {\"command\": \"/z\"}}}");
  EXPECT_EQ(testing::TreeBytes(fs::path(config).parent_path().string()).size(), 1u);
}

// A folder without write permission refuses the temporary file. Root writes regardless of
// permission bits, so the case above (a folder occupying the temporary path) stands in there.
TEST_F(ClaudeTest, AReadOnlyFolderRefusesTheTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's read-only attribute does not stop new files in it on Windows (only "
                  "an access list does); the folder in place of the temporary file stands in";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
#endif
  const std::string original = R"({"mcpServers": {}, "x": 1})";
  WriteText(config, original);
  const std::string dir = fs::path(config).parent_path().string();
  ::chmod(dir.c_str(), 0555);
  auto st = RegisterClaude("/b", home.shared());
  ::chmod(dir.c_str(), 0755);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("update Claude Desktop config: open "));
  EXPECT_EQ(ReadText(config), original);
  EXPECT_FALSE(fs::exists(config + ".tmp"));
}

// The new content arrives by rename: a second name of the old file still holds the old bytes,
// so a crash during the write could never have left a partial configuration.
TEST_F(ClaudeTest, TheFileIsReplacedByRenameNotRewrittenInPlace) {
  const std::string original = R"({"x": 1})";
  WriteText(config, original);
  const std::string alias = home.home() + "/alias.json";
#ifdef _WIN32
  fs::create_hard_link(config, alias);
#else
  ASSERT_EQ(::link(config.c_str(), alias.c_str()), 0);
#endif
  ASSERT_TRUE(RegisterClaude("/a", home.shared()));
  EXPECT_EQ(ReadText(alias), original);
#ifndef _WIN32  // the C runtime's stat gives no file number on Windows
  EXPECT_NE(StatOf(alias).st_ino, StatOf(config).st_ino);
#endif
  EXPECT_THAT(ReadText(config), HasSubstr("\"command\": \"/a\""));
}

// A configuration kept elsewhere behind a symlink stays linked, and a private file stays
// private.
TEST_F(ClaudeTest, SymlinkAndPermissionsOfTheUsersFileAreKept) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows and Windows has no permission bits";
#endif
  const std::string real = home.home() + "/dotfiles/claude.json";
  WriteText(real, R"({"x": 1})");
  ::chmod(real.c_str(), 0600);
  fs::create_directories(fs::path(config).parent_path());
  fs::create_symlink(real, config);

  ASSERT_TRUE(RegisterClaude("/a", home.shared()));
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_THAT(ReadText(real), HasSubstr("\"command\": \"/a\""));
  EXPECT_EQ(StatOf(real).st_mode & 0777, 0600u);
  EXPECT_EQ(registeredCommand(), "/a");
}

TEST_F(ClaudeTest, AMarkerFailureComesAfterTheConfigurationIsWritten) {
  WriteText(home.home() + "/blocker", "a file where the shared directory should be");
  auto st = RegisterClaude("/a", home.home() + "/blocker");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(),
              StartsWith("update Claude Desktop config: record config write time: "));
  EXPECT_EQ(registeredCommand(), "/a");
}

TEST_F(ClaudeTest, RegisteredCommandView) {
  struct Case {
    std::string content;  // empty: no file
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"{not json", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"mcpServers": null})", std::nullopt},
      {R"({"mcpServers": []})", std::nullopt},
      {R"({"mcpServers": {"other": {"command": "/x"}}})", std::nullopt},
      {R"({"mcpServers": {"Tessaly": {"command": "/a", "args": 5}}})", "/a"},
      {R"({"mcpServers": {"Tessaly": {}}})", ""},
      {R"({"mcpServers": {"Tessaly": null}})", ""},
      {R"({"mcpServers": {"Tessaly": {"command": null}}})", ""},
      {R"({"mcpServers": {"Tessaly": {"command": 5}}})", std::nullopt},
      {R"({"mcpServers": {"Tessaly": {"command": "/a"}, "other": {"command": 5}}})", std::nullopt},
      {R"({"mcpServers": {"Tessaly": {"command": "/a"}, "other": "text"}})", std::nullopt},
      {R"({"mcpServers": {"Tessaly": "/a"}})", std::nullopt},
      // Another entry's bytes that are not UTF-8 do not hide ours; escapes are decoded.
      {"{\"mcpServers\": {\"x\": {\"command\": \"/\xff\"}, \"\\u0054essaly\": "
       "{\"command\": \"/a\\u00e9\\ud83d\\ude00\\ud800\"}}}",
       "/a\u00e9\U0001F600\uFFFD"},
      {R"({"mcpServers": {"Tessaly": {"command": "/a"}}, "mcpServers": {"Tessaly": {"command": "/b"}}})",
       "/b"},
  };
  for (const Case& c : cases) {
    fs::remove(config);
    if (!c.content.empty()) WriteText(config, c.content);
    EXPECT_EQ(registeredCommand(), c.want) << c.content;
    EXPECT_EQ(IsInstalled(), c.want.has_value()) << c.content;
  }
}

TEST_F(ClaudeTest, CommandStaleness) {
  EXPECT_FALSE(ClaudeCommandStale("/apps/one/tessaly"));  // nothing registered
  ASSERT_TRUE(RegisterClaude("/apps/one/tessaly", home.shared()));
  EXPECT_FALSE(ClaudeCommandStale("/apps/one/tessaly"));
  EXPECT_TRUE(ClaudeCommandStale("/apps/two/tessaly"));
  EXPECT_FALSE(ClaudeCommandStale(""));
  ASSERT_TRUE(RegisterClaude("/apps/two/tessaly", home.shared()));
  EXPECT_FALSE(ClaudeCommandStale("/apps/two/tessaly"));
  EXPECT_TRUE(ClaudeCommandStale("/apps/one/tessaly"));
}

TEST_F(ClaudeTest, ConfigWrittenTimeIsZeroWithoutAReadableMarker) {
  for (std::string content :
       {"", "{", R"({"writtenAt": 5})", R"({"writtenAt": "yesterday"})", R"({})", R"([])"}) {
    fs::remove(marker);
    if (!content.empty()) WriteText(marker, content);
    EXPECT_EQ(configWrittenTime(), Time{}) << content;
  }
  WriteText(marker, R"({"writtenAt": "2025-01-31T14:03:22.5+01:00"})");
  Time want;
  ASSERT_TRUE(core::ParseRFC3339("2025-01-31T13:03:22.5Z", &want));
  EXPECT_EQ(configWrittenTime(), want);
}

// ---- Restart through osascript, pgrep and open. ----
// Not on Windows: the fakes are shell scripts, pgrep is the POSIX systems' process check, and
// Windows restarts no Claude Desktop (RestartClaudeDesktop says so).
#ifndef _WIN32

class RestartTest : public ClaudeTest {
 protected:
  void AddQuitAndOpen(std::string_view osascript = "exit 0", std::string_view open = "exit 0") {
    home.fakes().Add("osascript", osascript);
    home.fakes().Add("open", open);
  }
  // pgrep reports Claude running for the first n calls, then gone.
  void PgrepRunningFor(int n) {
    const std::string count = home.fakes().dir() + "/pgrep.count";
    home.fakes().Add("pgrep", "n=$(cat '" + count +
                                  "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count +
                                  "'; [ $n -le " + std::to_string(n) + " ]");
  }
  // The macOS plan with pgrep as its process check, as it runs on macOS.
  static RestartPlan pgrepPlan() {
    RestartPlan plan = darwinRestartPlan();
    plan.running = pgrepRunning;
    return plan;
  }
  const std::string kQuit = "osascript [-e] [quit app \"Claude\"]";
  const std::string kPgrep = "pgrep [-x] [Claude]";
  const std::string kOpen = "open [-a] [Claude]";
};

TEST_F(RestartTest, QuitsWaitsForTheProcessToEndAndRelaunches) {
  AddQuitAndOpen();
  PgrepRunningFor(2);
  ASSERT_TRUE(restartClaudeDesktop(pgrepPlan()));
  EXPECT_THAT(home.fakes().Calls(), ElementsAre(kQuit, kPgrep, kPgrep, kPgrep, kOpen));
}

TEST_F(RestartTest, RelaunchesAfterTheLimitWhenClaudeKeepsRunning) {
  AddQuitAndOpen();
  PgrepRunningFor(1000000);
  const auto limit = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(restartClaudeDesktop(pgrepPlan(), limit));
  const auto waited = std::chrono::steady_clock::now() - start;

  const std::vector<std::string> calls = home.fakes().Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), kQuit);
  EXPECT_EQ(calls.back(), kOpen);
  for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], kPgrep);
  // It waited out the whole limit (a lower bound only: how long beyond is not asserted).
  EXPECT_GE(waited, limit);
}

TEST_F(RestartTest, AFailedQuitRelaunchesNothing) {
  AddQuitAndOpen("echo 'execution error: Claude got an error (-128)' >&2; exit 1");
  PgrepRunningFor(0);
  auto st = restartClaudeDesktop(pgrepPlan());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "quit Claude Desktop: osascript: exit status 1: execution error: Claude got an error "
            "(-128)");
  EXPECT_THAT(home.fakes().Calls(), ElementsAre(kQuit));
}

TEST_F(RestartTest, AFailedRelaunchIsReported) {
  AddQuitAndOpen("exit 0", "echo 'Unable to find application named Claude' >&2; exit 1");
  PgrepRunningFor(0);
  auto st = restartClaudeDesktop(pgrepPlan());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "relaunch Claude Desktop: open: exit status 1: Unable to find application named "
            "Claude");
  EXPECT_THAT(home.fakes().Calls(), ElementsAre(kQuit, kPgrep, kOpen));
}

TEST_F(RestartTest, MissingProgramsAreFailuresOrNotRunning) {
  ScopedEnv path("PATH", home.home() + "/empty-bin");
  auto st = restartClaudeDesktop(pgrepPlan());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("quit Claude Desktop: start osascript: "));
  EXPECT_FALSE(pgrepRunning("Claude"));  // no pgrep at all: not running
}

#endif  // !_WIN32

}  // namespace
}  // namespace tessaly::setup
