#include "install/claude.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/text.h"
#include "install/install.h"
#include "install/settings.h"
#include "install/setup_test_support.h"

namespace tessaly::install {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadText;
using testing::ScopedEnv;
using testing::SetupHome;
using ::testing::StartsWith;
using testing::WriteText;

// Uses lstat, so a symlink is described itself and not its target. A failed call leaves the
// structure zeroed: a missing file then shows mode 0 and inode 0 and fails the permission checks
// instead of comparing garbage.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// GoogleTest builds a new fixture for each test, so files written by one test are not carried into
// the next through these members.
class ClaudeTest : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers of config and marker below call it, and members
  // are initialised in the order of their declaration.
  SetupHome home;
  std::string config = home.config();
  std::string marker = home.shared() + "/tessaly-config-written.json";
};

#ifdef __linux__
// Linux only, because the expected paths follow the XDG rules; macOS and Windows build the path
// from other folders.
TEST_F(ClaudeTest, ConfigPathFollowsXdgConfigHome) {
  EXPECT_EQ(ClaudeDesktopConfigPath(), home.home() + "/.config/Claude/claude_desktop_config.json");
  {
    // The inner block ends this override before the next one begins, so the two values are tested
    // independently of each other.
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
  // Deliberately not home.shared(): the marker must follow the argument, and the default folder
  // must stay without one for the zero time check below. The space in the name checks that the
  // path is used as it stands.
  const std::string given = home.home() + "/given shared";
  // Taken just before and after the call so that the marker's time can be bounded on both sides.
  // The lower bound also needs the stamp to keep fractions of a second; one cut to whole seconds
  // would normally fall before this value.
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
  // The mask drops the file type bits of st_mode, so only the permission bits are compared.
  EXPECT_EQ(StatOf(config).st_mode & 0777, 0644u);
  EXPECT_EQ(StatOf(fs::path(config).parent_path()).st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(config + ".tmp"));

  // The marker goes into the shared directory given; configWrittenTime reads the default one.
  const std::string text = ReadText(given + "/tessaly-config-written.json");
  ASSERT_THAT(text, StartsWith("{\n  \"writtenAt\": \""));
  ASSERT_THAT(text, ::testing::EndsWith("\"\n}"));
  // Cuts out the bare time: the opening up to and including the quote before it is 18 characters
  // (2 for the brace and line feed, 2 spaces, 11 for the quoted key, 2 for the colon and space, 1
  // quote), and the closing quote, line feed and brace are 3. The two assertions above make these
  // offsets valid.
  const std::string stamp = text.substr(18, text.size() - 18 - 3);
  Time t;
  ASSERT_TRUE(core::ParseRFC3339(stamp, &t)) << stamp;
  // Parsing alone would accept other spellings of the same instant, such as one with an offset;
  // formatting it back and comparing fixes the one spelling the marker uses.
  EXPECT_EQ(core::FormatRFC3339(t), stamp);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(StatOf(given + "/tessaly-config-written.json").st_mode & 0777, 0644u);
  EXPECT_EQ(configWrittenTime(), Time{});

  // Registers again with the default shared folder, one of those configWrittenTime searches, so
  // the marker now becomes visible to it.
  ASSERT_TRUE(RegisterClaude("/Apps/Tessaly", home.shared()));
  // Not strictly greater, since two readings of the system clock in quick succession may be equal.
  EXPECT_GE(configWrittenTime(), t);
}

// Other keys and servers keep their values (numbers in their float form), the old entry's
// string env values survive under the five fixed ones, everything else of the old entry goes.
TEST_F(ClaudeTest, RegisterAndUnregisterKeepTheUsersSettings) {
  // The old env covers each merging case: MA3_OSC_PORT 9000 loses to the fixed 8000, MY_KEY is a
  // string and survives, NUM and NIL are not strings and go. The members "disabled" and the old
  // "args" lie outside env and go with the old entry.
  WriteText(config, R"({"zeta": [1.0, 1e21, 0.000001, -3, 12345678901234567890],
    "alpha": {"nested": {"deep": "a<b & c>d"}, "empty": {}, "list": []},
    "mcpServers": {
      "other": {"command": "/bin/other", "args": ["--x"], "env": {"K": "v"}},
      "Tessaly": {"command": "/old/path", "args": ["--old"], "disabled": true,
                  "env": {"MA3_OSC_PORT": "9000", "MY_KEY": "mine", "NUM": 5, "NIL": null}}
    },
    "unicode": "caf\u00e9 \u2028 ok"})");
  ASSERT_TRUE(RegisterClaude("/new/Tessaly", home.shared()));

  const std::string registered = ReadText(config);
  EXPECT_EQ(registered,
            "{\n"
            "  \"alpha\": {\n"
            "    \"empty\": {},\n"
            "    \"list\": [],\n"
            "    \"nested\": {\n"
            "      \"deep\": \"a\\u003cb \\u0026 c\\u003ed\"\n"
            "    }\n"
            "  },\n"
            "  \"mcpServers\": {\n"
            "    \"Tessaly\": {\n"
            "      \"args\": [\n"
            "        \"--mcp\"\n"
            "      ],\n"
            "      \"command\": \"/new/Tessaly\",\n"
            "      \"env\": {\n"
            "        \"MA3_OSC_ADDRESS\": \"/cmd\",\n"
            "        \"MA3_OSC_HOST\": \"127.0.0.1\",\n"
            "        \"MA3_OSC_PORT\": \"8000\",\n"
            "        \"MA3_PLUGIN_TRIGGER\": \"Plugin \\\"Tessaly\\\"\",\n"
            "        \"MA3_SHARED_DIR\": \"" +
                home.shared() +
                "\",\n"
                "        \"MY_KEY\": \"mine\"\n"
                "      }\n"
                "    },\n"
                "    \"other\": {\n"
                "      \"args\": [\n"
                "        \"--x\"\n"
                "      ],\n"
                "      \"command\": \"/bin/other\",\n"
                "      \"env\": {\n"
                "        \"K\": \"v\"\n"
                "      }\n"
                "    }\n"
                "  },\n"
                "  \"unicode\": \"caf\u00e9 \\u2028 ok\",\n"
                "  \"zeta\": [\n"
                "    1,\n"
                "    1e+21,\n"
                "    0.000001,\n"
                "    -3,\n"
                "    12345678901234567000\n"
                "  ]\n"
                "}");

  // Registering again changes nothing in the configuration.
  ASSERT_TRUE(RegisterClaude("/new/Tessaly", home.shared()));
  EXPECT_EQ(ReadText(config), registered);

  // Result converts to bool by whether the call succeeded, not by the bool it carries, so this
  // line checks for the absence of an error; the text read below shows that the entry is gone.
  ASSERT_TRUE(UnregisterClaude());
  const std::string removed = ReadText(config);
  EXPECT_THAT(removed, ::testing::Not(HasSubstr("Tessaly")));
  EXPECT_THAT(removed, HasSubstr("  \"mcpServers\": {\n    \"other\": {\n"));
  EXPECT_THAT(removed, HasSubstr("\"zeta\": [\n    1,\n"));
  EXPECT_TRUE(fs::exists(marker));  // unregistration leaves the marker

  // With no entry left, unregistering writes nothing at all.
  const ino_t inode = StatOf(config).st_ino;
  // Passes although nothing is removed: finding no entry is a success carrying false, not an
  // error.
  ASSERT_TRUE(UnregisterClaude());
  EXPECT_EQ(ReadText(config), removed);
  // Equal text could also come from writing the same bytes again. A replacement by rename would
  // bring in another file with its own inode, so an unchanged number shows that no rename took
  // place.
  EXPECT_EQ(StatOf(config).st_ino, inode);
}

TEST_F(ClaudeTest, MissingFileOrNullDocument) {
  // Neither the file nor an entry exists yet; unregistration must succeed and must not create the
  // file as a side effect.
  ASSERT_TRUE(UnregisterClaude());  // nothing to remove, nothing written
  EXPECT_FALSE(fs::exists(config));

  // A bare null is valid JSON, so it is treated like a missing document and not as a parse error.
  WriteText(config, "null");
  ASSERT_TRUE(RegisterClaude("/a", home.shared()));
  EXPECT_EQ(registeredCommand(), "/a");

  WriteText(config, R"({"mcpServers": 7, "keep": true})");  // not an object: replaced
  ASSERT_TRUE(RegisterClaude("/b", home.shared()));
  EXPECT_EQ(registeredCommand(), "/b");
  EXPECT_THAT(ReadText(config), HasSubstr("\"keep\": true"));
}

// Whatever makes the attempt fail, the user's file keeps its bytes, no marker is written and
// no temporary file is left.
TEST_F(ClaudeTest, AFailedAttemptLeavesTheFileUntouched) {
  const std::string withEntry = R"({"mcpServers": {"Tessaly": {"command": "/a"}}, "x": 1})";
  // One way to make an attempt fail. The wanted text is only a prefix, because the rest of most
  // messages comes from the parser or the operating system.
  struct Case {
    std::string name;
    std::string content;  // empty: config is made a folder
    bool tmpIsFolder;
    std::string want;
  };
  const Case cases[] = {
      {"not JSON", "{\"mcpServers\": ", false,
       "update Claude Desktop config: parse existing config: "},
      {"array", "[1, 2]", false,
       "update Claude Desktop config: parse existing config: the document is a JSON array, not "
       "an object"},
      {"text", "\"hello\"", false, "update Claude Desktop config: parse existing config: "},
      {"trailing data", withEntry + " {}", false,
       "update Claude Desktop config: parse existing config: "},
      {"unreadable (a folder)", "", false, "update Claude Desktop config: read "},
      {"temporary file refused", withEntry, true, "update Claude Desktop config: open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a non-empty folder here, which fs::remove would refuse;
    // remove_all handles a file, a folder and a missing path alike.
    fs::remove_all(config);
    fs::remove_all(config + ".tmp");
    fs::remove_all(marker);
    if (c.content.empty()) {
      // Reading a folder as a file fails even for root, unlike a file without read permission. The
      // inner folder lets the check below show that its contents were not disturbed.
      fs::create_directories(config + "/inside");
    } else {
      WriteText(config, c.content);
    }
    if (c.tmpIsFolder) fs::create_directories(config + ".tmp/occupied");

    // The file is not reset between the two operations: the second relies on the first having left
    // it alone, which the checks at the end of each pass confirm.
    for (bool unregister : {false, true}) {
      auto st = unregister ? UnregisterClaude() : RegisterClaude("/b", home.shared());
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().Message(), StartsWith(c.want));
      if (c.content.empty()) {
        EXPECT_TRUE(fs::is_directory(config + "/inside"));
      } else {
        EXPECT_EQ(ReadText(config), c.content);
      }
      EXPECT_FALSE(fs::exists(marker));
      EXPECT_EQ(fs::is_directory(config + ".tmp"), c.tmpIsFolder);
      EXPECT_FALSE(fs::is_regular_file(config + ".tmp"));
    }
  }
}

// A folder without write permission refuses the temporary file. Root writes regardless of
// permission bits, so the case above (a folder occupying the temporary path) stands in there.
TEST_F(ClaudeTest, AReadOnlyFolderRefusesTheTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  const std::string original = R"({"mcpServers": {}, "x": 1})";
  WriteText(config, original);
  const std::string dir = fs::path(config).parent_path();
  ::chmod(dir.c_str(), 0555);
  // Only kept here and checked after the folder is writable again. A failing ASSERT leaves the
  // test at once, and would otherwise leave a folder whose contents an ordinary user cannot
  // delete.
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
  // Gives the same inode a second name. Writing in place would show through the alias, while a
  // rename only points the name config at another inode.
  ASSERT_EQ(::link(config.c_str(), alias.c_str()), 0);
  ASSERT_TRUE(RegisterClaude("/a", home.shared()));
  EXPECT_EQ(ReadText(alias), original);
  // The comparison is reliable because the alias keeps the old inode in use, so its number cannot
  // be given to the new file.
  EXPECT_NE(StatOf(alias).st_ino, StatOf(config).st_ino);
  EXPECT_THAT(ReadText(config), HasSubstr("\"command\": \"/a\""));
}

// A configuration kept elsewhere behind a symlink stays linked, and a private file stays
// private.
TEST_F(ClaudeTest, SymlinkAndPermissionsOfTheUsersFileAreKept) {
  // The real file lies in another folder than the link, so the replacement has to be made where
  // the link points and not beside the link.
  const std::string real = home.home() + "/dotfiles/claude.json";
  WriteText(real, R"({"x": 1})");
  ::chmod(real.c_str(), 0600);
  // WriteText above wrote only to the dotfiles folder; the folder that holds the link must exist
  // before the link can be created.
  fs::create_directories(fs::path(config).parent_path());
  fs::create_symlink(real, config);

  ASSERT_TRUE(RegisterClaude("/a", home.shared()));
  // Renaming over the link's own path would have turned it into a regular file and left the real
  // one with its old text.
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_THAT(ReadText(real), HasSubstr("\"command\": \"/a\""));
  // 0600 differs from the 0644 given to new files, so it can only match if the old file's bits
  // were carried over to the replacement.
  EXPECT_EQ(StatOf(real).st_mode & 0777, 0600u);
  EXPECT_EQ(registeredCommand(), "/a");
}

TEST_F(ClaudeTest, AMarkerFailureComesAfterTheConfigurationIsWritten) {
  WriteText(home.home() + "/blocker", "a file where the shared directory should be");
  // A regular file stands where the shared folder should be, so the marker cannot be written below
  // it, not even by root. The configuration is written first, so an error from RegisterClaude does
  // not prove that nothing was registered.
  auto st = RegisterClaude("/a", home.home() + "/blocker");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(),
              StartsWith("update Claude Desktop config: record config write time: "));
  EXPECT_EQ(registeredCommand(), "/a");
}

TEST_F(ClaudeTest, RegisteredCommandView) {
  // Keeps nullopt (no entry, or a file that cannot be decoded) apart from an empty string (an
  // entry without a command). Both could look like "no command", but only the second counts as
  // installed.
  struct Case {
    std::string content;  // empty: no file
    std::optional<std::string> want;
  };
  // Decoding covers the command of every server, not just Tessaly's: a numeric command or a text
  // value under "other" makes the whole result nullopt. Members besides command are not looked at,
  // so "args": 5 does no harm.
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
  };
  for (const Case& c : cases) {
    // Removes the previous case's file, so the case with empty content really runs without one;
    // fs::remove accepts a path that is already missing.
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
  // An entry is registered at this point and differs from the empty string, yet the answer is
  // false: an unknown own path must not be reported as a stale registration.
  EXPECT_FALSE(ClaudeCommandStale(""));
  ASSERT_TRUE(RegisterClaude("/apps/two/tessaly", home.shared()));
  EXPECT_FALSE(ClaudeCommandStale("/apps/two/tessaly"));
  EXPECT_TRUE(ClaudeCommandStale("/apps/one/tessaly"));
}

TEST_F(ClaudeTest, ConfigWrittenTimeIsZeroWithoutAReadableMarker) {
  // Runs through no file, broken JSON, a number for the time, text that is not a time, a missing
  // key and a document that is not an object. Each must give the zero time without an error.
  for (std::string content :
       {"", "{", R"({"writtenAt": 5})", R"({"writtenAt": "yesterday"})", R"({})", R"([])"}) {
    fs::remove(marker);
    if (!content.empty()) WriteText(marker, content);
    EXPECT_EQ(configWrittenTime(), Time{}) << content;
  }
  // Has an offset and a fraction, unlike a plain UTC second: 14:03:22.5 at +01:00 is 13:03:22.5 in
  // UTC, so dropping either part would miss the wanted value.
  WriteText(marker, R"({"writtenAt": "2025-01-31T14:03:22.5+01:00"})");
  Time want;
  ASSERT_TRUE(core::ParseRFC3339("2025-01-31T13:03:22.5Z", &want));
  EXPECT_EQ(configWrittenTime(), want);
}

// ---- Restart through osascript, pgrep and open. ----

class RestartTest : public ClaudeTest {
 protected:
  // The arguments are shell script bodies; by default both programs succeed silently, and a test
  // passes its own body for the step that should fail.
  void AddQuitAndOpen(std::string_view osascript = "exit 0", std::string_view open = "exit 0") {
    home.fakes().Add("osascript", osascript);
    home.fakes().Add("open", open);
  }
  // pgrep reports Claude running for the first n calls, then gone.
  void PgrepRunningFor(int n) {
    // Each pgrep is a new process, so the number of calls so far has to live in a file between
    // them.
    const std::string count = home.fakes().dir() + "/pgrep.count";
    // The last test in the script sets the exit status, and 0 means running. With n = 2 the
    // counter reaches 1 and 2, both within the limit, and then 3, which fails and reports the
    // process as gone; with n = 0 the very first call does.
    home.fakes().Add("pgrep", "n=$(cat '" + count +
                                  "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count +
                                  "'; [ $n -le " + std::to_string(n) + " ]");
  }
  // The log puts each argument in its own brackets, so these strings also check the splitting: the
  // whole quit command has to arrive as a single argument, inner quotes included.
  const std::string kQuit = "osascript [-e] [quit app \"Claude\"]";
  const std::string kPgrep = "pgrep [-x] [Claude]";
  const std::string kOpen = "open [-a] [Claude]";
};

TEST_F(RestartTest, QuitsWaitsForTheProcessToEndAndRelaunches) {
  AddQuitAndOpen();
  PgrepRunningFor(2);
  ASSERT_TRUE(restartClaudeDesktop(darwinRestartPlan()));
  // Two polls find Claude running and the third finds it gone; open must come only after that
  // third one.
  EXPECT_THAT(home.fakes().Calls(), ElementsAre(kQuit, kPgrep, kPgrep, kPgrep, kOpen));
}

TEST_F(RestartTest, RelaunchesAfterTheLimitWhenClaudeKeepsRunning) {
  AddQuitAndOpen();
  // Far more than the roughly 25 polls that fit into 5 s at 200 ms, so only the time limit can end
  // the wait.
  PgrepRunningFor(1000000);
  // The steady clock is not moved by changes to the system time, which could otherwise falsify the
  // measured wait.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(restartClaudeDesktop(darwinRestartPlan()));
  const auto waited = std::chrono::steady_clock::now() - start;

  const std::vector<std::string> calls = home.fakes().Calls();
  // Fatal because front and back need a non-empty list. Four calls mean quit, at least two polls
  // and open, so the wait really repeated.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), kQuit);
  EXPECT_EQ(calls.back(), kOpen);
  // Checks everything between the first and last call; i + 1 on the left avoids subtracting from
  // an unsigned size.
  for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], kPgrep);
  // It waited out the whole limit (a lower bound only: how long beyond is not asserted).
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

TEST_F(RestartTest, AFailedQuitRelaunchesNothing) {
  AddQuitAndOpen("echo 'execution error: Claude got an error (-128)' >&2; exit 1");
  PgrepRunningFor(0);
  auto st = restartClaudeDesktop(darwinRestartPlan());
  ASSERT_FALSE(st);
  // The message joins the step, the program, its exit status and its standard error, without the
  // line feed that echo adds.
  EXPECT_EQ(st.error().Message(),
            "quit Claude Desktop: osascript: exit status 1: execution error: Claude got an error "
            "(-128)");
  // Neither pgrep nor open may appear: after a failed quit Claude may still be running, so there
  // is nothing to wait for or start again.
  EXPECT_THAT(home.fakes().Calls(), ElementsAre(kQuit));
}

TEST_F(RestartTest, AFailedRelaunchIsReported) {
  AddQuitAndOpen("exit 0", "echo 'Unable to find application named Claude' >&2; exit 1");
  PgrepRunningFor(0);
  auto st = restartClaudeDesktop(darwinRestartPlan());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "relaunch Claude Desktop: open: exit status 1: Unable to find application named "
            "Claude");
  // The quit and the wait went normally, with a single poll, so the failure belongs to the last
  // step alone.
  EXPECT_THAT(home.fakes().Calls(), ElementsAre(kQuit, kPgrep, kOpen));
}

TEST_F(RestartTest, MissingProgramsAreFailuresOrNotRunning) {
  // Points PATH at a folder without the programs, so osascript cannot even be started. The message
  // then says "start osascript", unlike the exit status reported for a program that ran and
  // failed.
  ScopedEnv path("PATH", home.home() + "/empty-bin");
  auto st = restartClaudeDesktop(darwinRestartPlan());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("quit Claude Desktop: start osascript: "));
  EXPECT_FALSE(processRunning("Claude"));  // no pgrep at all: not running
}

}  // namespace
}  // namespace tessaly::install
