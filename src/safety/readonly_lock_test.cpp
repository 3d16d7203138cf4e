/*
 * Exercises the read-only lock through a real file in a temporary state folder. SetReadOnlyLock
 * writes the file, ReadLock reports what it says, ReadOnly merges that with MA3_READ_ONLY, and the
 * refusal, the checklist's line and RunReadOnly turn the result into text. The fixture redirects
 * the state folder and clears the variable first, so a test starts from no lock and no switch.
 * Messages are mostly compared whole, so a change of wording in the code has to be made here as
 * well.
 */
#include "safety/readonly_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing.h"
#include "core/text.h"
#include "safety/safety.h"

namespace tessaly::safety {
namespace {

using core::testing::ScopedEnv;
using core::testing::TempDir;

// Members are built in the order declared and destroyed in reverse: stateDir needs tmp, the
// override needs stateDir, and the folder outlives the variables that point into it.
class ReadOnlyLockTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Only a path: the fixture does not create the folder, so a test can take its absence as proof
  // that nothing was written.
  std::string stateDir = tmp / "state";
  ScopedEnv state{"TESSALY_STATE_DIR", stateDir};
  // With the variable unset, whatever ReadOnly() reports comes from the lock alone.
  ScopedEnv env{"MA3_READ_ONLY", std::nullopt};
  std::string lockPath = stateDir + "/read-only.json";
};

TEST_F(ReadOnlyLockTest, TheFileDecidesAndAnythingButALockFailsClosed) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool on;
    // True when ReadLock must also explain why the file is not a lock; such a case is expected to
    // be on as well.
    bool problem;
  };
  // Two contents give off: no file at all, and a proper boolean false. The time is optional, but
  // the switch must be a real boolean, so both the text "false" and the number 0 count as on.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false, false},
      {"on", R"({"changed_at": "2026-12-18T03:00:00Z", "read_only": true})", true, false},
      {"off", R"({"changed_at": "2026-12-18T03:00:00Z", "read_only": false})", false, false},
      {"on without a time", R"({"read_only": true})", true, false},
      {"empty file", "", true, true},
      {"not JSON", "on", true, true},
      {"cut short", R"({"read_only": tr)", true, true},
      {"not an object", "[true]", true, true},
      {"no switch", R"({"changed_at": "2026-12-18T03:00:00Z"})", true, true},
      {"a text, not a boolean", R"({"read_only": "false"})", true, true},
      {"a number", R"({"read_only": 0})", true, true},
  };
  for (const Case& c : cases) {
    // Removing the whole folder keeps one case's file from being read by the next, which matters
    // for a case without content.
    std::filesystem::remove_all(stateDir);
    if (c.content) core::testing::WriteText(lockPath, *c.content);
    const LockState s = ReadLock();
    EXPECT_EQ(s.on, c.on) << c.name;
    EXPECT_EQ(s.present, c.content.has_value()) << c.name;
    EXPECT_EQ(s.path, lockPath) << c.name;
    if (c.problem) {
      EXPECT_EQ(s.problem, lockPath +
                               " is not a read-only lock (an object with \"read_only\": "
                               "true or false)")
          << c.name;
    } else {
      EXPECT_EQ(s.problem, "") << c.name;
    }
    // The combined mode must agree with the lock for damaged files too, since it is what the
    // refusals are built from.
    EXPECT_EQ(ReadOnly().on, c.on) << c.name;
  }
}

// The lock is kept between reads by the file's stamp: every switch, and every edit by hand, is
// seen by the very next read, however quickly they follow one another.
TEST_F(ReadOnlyLockTest, EveryChangeIsSeenByTheNextRead) {
  // Even rounds switch on and odd ones off, so each of the 40 rounds reverses the one before and
  // an outdated answer is wrong at once.
  for (int i = 0; i < 40; ++i) {
    const bool on = i % 2 == 0;
    ASSERT_TRUE(SetReadOnlyLock(on));
    ASSERT_EQ(ReadLock().on, on) << "switch " << i;
    // The second read has no change before it, so it checks that an answer kept from the first
    // read is still the right one.
    ASSERT_EQ(ReadLock().on, on) << "switch " << i << ", read again";
  }
  // Edits in place: the same file, rewritten.
  const std::vector<std::pair<std::string, bool>> edits = {
      {R"({"read_only": true})", true},
      {R"({"read_only": false})", false},
      {R"({"read_only": 0})", true},  // not a lock: counts as on
      {R"({"read_only": false})", false},
  };
  for (const auto& [text, on] : edits) {
    {
      // Truncating rewrites the existing file instead of putting a new one in its place. The inner
      // block closes the stream, which flushes the text before ReadLock looks at it.
      std::ofstream out(lockPath, std::ios::in | std::ios::out | std::ios::trunc);
      out << text;
    }
    EXPECT_EQ(ReadLock().on, on) << text;
  }
  // The last edit already left the lock off, so the check of on alone could pass with an outdated
  // answer; the check of present shows that the removal was noticed.
  std::filesystem::remove(lockPath);
  EXPECT_FALSE(ReadLock().on);
  EXPECT_FALSE(ReadLock().present);
}

TEST_F(ReadOnlyLockTest, AFileThatCannotBeReadCountsAsOnAndSaysWhy) {
  std::filesystem::create_directories(lockPath);  // a folder where the file belongs
  const LockState s = ReadLock();
  EXPECT_TRUE(s.on);
  // A search from the back that may only match at position 0 is a test for a prefix. The rest of
  // the reason is left open, apart from having to name the path.
  EXPECT_EQ(s.problem.rfind("cannot read the lock file: ", 0), 0u) << s.problem;
  EXPECT_NE(s.problem.find(lockPath), std::string::npos) << s.problem;
  const ReadOnlyMode mode = ReadOnly();
  // A lock with a problem gets the advice to rewrite the file; unticking the menu is offered only
  // for a lock that reads well.
  EXPECT_EQ(ReadOnlyRefusal(mode, "send commands"),
            "Server is in read-only mode (read-only lock counts as on: " + s.problem +
                "); refusing to send commands. Run tessaly --read-only off to rewrite the lock "
                "file and lift it.");
}

TEST_F(ReadOnlyLockTest, SwitchingWritesTheFileAtomicallyAndReadsBack) {
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(SetReadOnlyLock(true).has_value());  // creates the state folder
  LockState s = ReadLock();
  EXPECT_TRUE(s.on);
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.problem, "");
  // RFC 3339 keeps the time to the nanosecond; allow a clock read before the call.
  EXPECT_GE(s.changedAt + std::chrono::seconds(1), before);
  // Together with the check above, this holds the stored time between the start of the test, less
  // one second, and now.
  EXPECT_LE(s.changedAt, std::chrono::system_clock::now());

  const std::string text = core::testing::ReadText(lockPath);
  auto doc = core::ReadJSON(text);
  ASSERT_TRUE(doc.has_value()) << text;
  // Exactly two members, changed_at and read_only: adding a field to the file fails here.
  EXPECT_EQ(doc->size(), 2u) << text;
  EXPECT_EQ((*doc)["read_only"], true);
  // Pins the layout as well as the content: changed_at comes first, indented by two spaces, and
  // the text ends without a line feed.
  EXPECT_EQ(text.rfind("{\n  \"changed_at\": \"", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
#ifndef _WIN32  // Windows has no permission bits
  struct stat st {};
  ASSERT_EQ(::stat(lockPath.c_str(), &st), 0);
  // The mask leaves only the permission bits: 0644 lets the owner write and everybody read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif

  // Switching off replaces the file with one that says false and does not delete it, so present
  // stays true and the time of the switch is kept.
  ASSERT_TRUE(SetReadOnlyLock(false).has_value());
  s = ReadLock();
  EXPECT_FALSE(s.on);
  EXPECT_TRUE(s.present);
  // Nothing but the lock is left in the folder (no temporary file).
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(stateDir)) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"read-only.json"});
}

TEST_F(ReadOnlyLockTest, ASwitchThatCannotBeWrittenFailsAndChangesNothing) {
  core::testing::WriteText(tmp / "file", "x");
  // The parent of this folder is the plain file written above, so the folder cannot be created.
  // The override lasts until the end of the test and hides the fixture's own.
  const ScopedEnv blocked("TESSALY_STATE_DIR", tmp / "file/state");
  EXPECT_FALSE(SetReadOnlyLock(true).has_value());
  std::ostringstream out, err;
  // Status 1 means the switch failed; bad arguments give 2. The reason goes to err and out stays
  // empty.
  EXPECT_EQ(RunReadOnly({"on"}, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str().rfind("could not switch the read-only lock on: ", 0), 0u) << err.str();
}

// Which switch is on, in the refusal, the checklist's line and the lift; the environment's
// switch alone keeps its own text.
TEST_F(ReadOnlyLockTest, TheRefusalNamesEachSwitchAndHowToLiftIt) {
  const std::string lift =
      "Run tessaly --read-only off, or untick Read-only in Tessaly's menu, to lift it.";
  struct Case {
    std::optional<std::string> env;
    bool lock;
    std::string refusal;  // empty: writes allowed
  };
  // Covers neither switch, each alone, and both. "maybe" counts as on and adds the note about the
  // value, which comes after the advice on lifting.
  const std::vector<Case> cases = {
      {std::nullopt, false, ""},
      {"0", false, ""},
      {"1", false, "Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands."},
      {std::nullopt, true,
       "Server is in read-only mode (read-only lock on); refusing to send commands. " + lift},
      {"yes", true,
       "Server is in read-only mode (MA3_READ_ONLY set, and read-only lock on); refusing to "
       "send commands. " +
           lift +
           " MA3_READ_ONLY stays until it is removed from the server's environment and the "
           "server restarted."},
      {"maybe", true,
       "Server is in read-only mode (MA3_READ_ONLY set, and read-only lock on); refusing to "
       "send commands. " +
           lift +
           " MA3_READ_ONLY stays until it is removed from the server's environment and the "
           "server restarted. MA3_READ_ONLY is \"maybe\", which is not understood (1, true, yes "
           "or on turn read-only mode on; 0, false, no or off turn it off), so read-only mode is "
           "on."},
  };
  for (const Case& c : cases) {
    const ScopedEnv e("MA3_READ_ONLY", c.env);
    // Set in every round, off included, because the lock file of the round before is still there.
    ASSERT_TRUE(SetReadOnlyLock(c.lock).has_value());
    const ReadOnlyMode mode = ReadOnly();
    const std::string label = c.env.value_or("<unset>") + (c.lock ? " + lock" : "");
    EXPECT_EQ(mode.on, !c.refusal.empty()) << label;
    EXPECT_EQ(mode.lock, c.lock) << label;
    if (c.refusal.empty()) {
      EXPECT_EQ(ReadOnlyLine(mode), "") << label;
      continue;
    }
    const std::string refusal = ReadOnlyRefusal(mode, "send commands");
    EXPECT_EQ(refusal, c.refusal) << label;
    // The checklist's line carries the same reason and lift.
    const std::string tail = refusal.substr(refusal.find("; refusing to send commands.") + 28);
    // tail is what follows the 28 characters of "; refusing to send commands.": empty when the
    // environment alone is on, else a space and the advice.
    EXPECT_EQ(ReadOnlyLine(mode), "Read-only mode is on (" + ReadOnlyWhy(mode) +
                                      "): every write to the console is refused." + tail)
        << label;
  }
}

TEST_F(ReadOnlyLockTest, TheCommandLineSwitchesReportsAndRefusesBadArguments) {
  const std::string usage = "usage: tessaly --read-only on|off|status\n";
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  };
  // Arguments must match exactly: "ON" is refused here, although MA3_READ_ONLY accepts it in any
  // case.
  for (const Bad& b : std::vector<Bad>{
           {{}, "tessaly: --read-only takes one of on, off, status\n"},
           {{"yes"}, "tessaly: --read-only takes one of on, off, status (got \"yes\")\n"},
           {{"ON"}, "tessaly: --read-only takes one of on, off, status (got \"ON\")\n"},
           {{"on", "off"},
            "tessaly: --read-only takes one of on, off, status (got \"on\" \"off\")\n"},
       }) {
    std::ostringstream out, err;
    EXPECT_EQ(RunReadOnly(b.args, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), b.message + usage);
  }
  // The folder would exist if any of the calls above had written a lock.
  EXPECT_FALSE(std::filesystem::exists(stateDir)) << "a bad argument switched something";

  // Both streams serve the rest of the test: out is emptied before each later run, while err
  // collects everything and must still be empty at the end.
  std::ostringstream out, err;
  EXPECT_EQ(RunReadOnly({"status"}, out, err), 0);
  // The status text goes on after this point; only the part before the line starting "A server" is
  // compared.
  EXPECT_EQ(out.str().substr(0, out.str().find("\nA server")),
            "Read-only mode is off: writes go to the console.\n"
            "  lock: off, never switched (" +
                lockPath +
                " does not exist)\n"
                "  MA3_READ_ONLY in this environment: not set");

  out.str("");
  EXPECT_EQ(RunReadOnly({"on"}, out, err), 0);
  EXPECT_TRUE(ReadLock().on);
  EXPECT_EQ(out.str(), "Read-only lock on (" + lockPath +
                           "): every Tessaly server of this user refuses writes from its next "
                           "one, without a restart. Run tessaly --read-only off to lift it.\n");
  out.str("");
  EXPECT_EQ(RunReadOnly({"status"}, out, err), 0);
  // Taken from the lock itself, so the expected text carries the very time that the status has to
  // print.
  const std::string since = core::FormatRFC3339(ReadLock().changedAt);
  EXPECT_EQ(out.str().substr(0, out.str().find("\nA server")),
            "Read-only mode is on (read-only lock on): every write to the console is refused. "
            "Run tessaly --read-only off, or untick Read-only in Tessaly's menu, to lift it.\n"
            "  lock: on since " +
                since + " (" + lockPath +
                ")\n"
                "  MA3_READ_ONLY in this environment: not set");

  // Set only now, since the status checks above expect the variable to be missing.
  const ScopedEnv e("MA3_READ_ONLY", "1");
  out.str("");
  // Switching the lock off succeeds with 0 even though the mode stays on through the environment;
  // the second sentence of the output says so.
  EXPECT_EQ(RunReadOnly({"off"}, out, err), 0);
  EXPECT_FALSE(ReadLock().on);
  EXPECT_EQ(
      out.str(),
      "Read-only lock off (" + lockPath +
          "): Tessaly servers send writes again, unless MA3_READ_ONLY is on in "
          "their own environment.\n"
          "Read-only mode is on (MA3_READ_ONLY set): every write to the console is refused.\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace tessaly::safety
