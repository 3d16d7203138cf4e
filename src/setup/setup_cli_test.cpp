/*
 * Runs the setup command line functions on string streams in a prepared home folder and compares
 * their text, exit status and effect on Claude Desktop's config file. The checklist tests move
 * from an empty home through installing and registering to a running console, so their expected
 * texts show how one finished step changes the state of those after it. StepHowTo is tested apart
 * from the fixture, with steps built by hand. The failure cases also check that a config file
 * which cannot be parsed keeps its content.
 */
#include "setup/setup_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/executable.h"
#include "plugin/plugin.h"
#include "safety/readonly_lock.h"
#include "setup/claude.h"
#include "setup/install.h"
#include "setup/settings.h"
#include "setup/setup_test_support.h"

namespace tessaly::setup {
namespace {

using testing::ReadText;
using testing::SetupHome;
using ::testing::StartsWith;
using testing::WriteText;

// GoogleTest builds a new fixture object, and with it a new SetupHome, for each test.
class SetupCliTest : public ::testing::Test {
 protected:
  // The checklist for version 0.7.0 and the script that the tests also give to RunInstaller, so
  // that an installed copy matches and its step comes out done.
  std::string Status() {
    std::ostringstream out;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string does not allow.
    EXPECT_EQ(RunSetupStatus(out, "0.7.0", plugin::Script()), 0);
    return out.str();
  }
  SetupHome home;
};

TEST_F(SetupCliTest, FreshHomeShowsTheAllZeroChecklist) {
  // The blocked copy step still has its arrow line, because StepHowTo is silent just for done and
  // waiting steps; the waiting steps show a state and a detail but no instruction.
  EXPECT_EQ(Status(),
            "MA3: blocked\n"
            "  [blocked] Copy the plugin into MA3\n"
            "    grandMA3 onPC not found. Install it, then copy the plugin again.\n"
            "    \u2192 Copy plugin: run tessaly --install-plugin\n"
            "  [waiting] Enable OSC in MA3\n"
            "    Waiting on the plugin files.\n"
            "  [waiting] Load the plugin in MA3\n"
            "    Waiting on the plugin files.\n"
            "  [waiting] Connected\n"
            "    Waiting on Claude Desktop.\n"
            "Claude: todo\n"
            "  [todo] Register with Claude Desktop\n"
            "    Add Tessaly to Claude Desktop's MCP server config.\n"
            "    \u2192 Register: run tessaly --register-claude\n"
            "  [waiting] Restart Claude Desktop\n"
            "    Waiting on registration.\n"
            "Attention: MA3 plugin not installed\n");
}

TEST_F(SetupCliTest, AfterInstallAndRegisterTheRestartIsAskedFor) {
  // The library has to exist before the installer runs: in a home without it, the checklist
  // reports that grandMA3 onPC is not found.
  home.MakeLibrary();
  std::ostringstream log;
  ASSERT_EQ(RunInstaller(plugin::Script(), plugin::Descriptor(), log), 0) << log.str();

  std::ostringstream out, err;
  ASSERT_EQ(RunRegisterClaude(out, err), 0) << err.str();
  // The home had no earlier entry, so the message names no replaced values.
  EXPECT_EQ(out.str(),
            "Registered Tessaly in " + home.config() + ". Restart Claude Desktop to load it.\n");
  EXPECT_EQ(err.str(), "");
  auto self = core::ExecutablePath();
  ASSERT_TRUE(self);
  // The entry must start this very executable, here the test program itself.
  EXPECT_EQ(registeredCommand(), *self);
  EXPECT_THAT(ReadText(home.config()),
              ::testing::HasSubstr("\"MA3_SHARED_DIR\": \"" + DefaultSharedDir() + "\""));

  // With the plugin files in place, the OSC and load steps change from waiting to blocked, as the
  // console is not running. They carry an instruction but no action, so their arrow lines begin
  // with the instruction itself, while the restart step shows both parts.
  EXPECT_EQ(Status(),
            "MA3: blocked\n"
            "  [done] Copy the plugin into MA3\n"
            "  [blocked] Enable OSC in MA3\n"
            "    Start grandMA3 onPC to continue.\n"
            "    \u2192 in grandMA3 onPC: Menu \u2192 In & Out \u2192 OSC, an input on port 8000 "
            "with \"Receive Command\" on and an empty prefix (with a prefix, set MA3_OSC_ADDRESS "
            "to /<prefix>/cmd)\n"
            "  [blocked] Load the plugin in MA3\n"
            "    Start grandMA3 onPC to continue.\n"
            "    \u2192 in grandMA3 onPC: import Tessaly from the library into the Plugins pool "
            "(again after every update: the show keeps its own copy)\n"
            "  [waiting] Connected\n"
            "    Waiting on Claude Desktop.\n"
            "Claude: todo\n"
            "  [done] Register with Claude Desktop\n"
            "    Tessaly is listed as an MCP server in Claude Desktop's config.\n"
            "  [todo] Restart Claude Desktop\n"
            "    Claude Desktop needs a restart to load the Tessaly tools.\n"
            "    \u2192 Restart Claude Desktop: quit Claude Desktop and open it again\n"
            "Attention: Claude Desktop needs a restart\n");
}

TEST_F(SetupCliTest, NothingToAttendToPrintsNoAttentionLine) {
  home.MakeLibrary();
  std::ostringstream log, out, err;
  ASSERT_EQ(RunInstaller(plugin::Script(), plugin::Descriptor(), log), 0);
  ASSERT_EQ(RunRegisterClaude(out, err), 0);
  ASSERT_TRUE(
      WriteMCPMarker(DefaultSharedDir(), "0.7.0", configWrittenTime() + std::chrono::seconds(1)));
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the steps up to here are still checked and the
  // checklist is not.
  GTEST_SKIP() << "the console-running check reads Windows' own process list, which a test "
                  "cannot fill with a console";
#endif
  // Without a running console the OSC and load steps would stay blocked.
  home.SetMA3Running(true);
  const std::string status = Status();
  EXPECT_THAT(status, ::testing::HasSubstr("  [done] Restart Claude Desktop\n"));
  EXPECT_THAT(status, ::testing::HasSubstr("  [todo] Connected\n    Testing the connection"));
  // An open step without a button still names what to do; a done step names nothing.
  EXPECT_THAT(status, ::testing::HasSubstr(
                          "    \u2192 Test connection: ask the assistant in Claude Desktop to list "
                          "the sequences\n"));
  // The copy step is done, so its command must be gone from the text.
  EXPECT_THAT(status, ::testing::Not(::testing::HasSubstr("--install-plugin")));
  EXPECT_THAT(status, ::testing::Not(::testing::HasSubstr("Attention:")));
}

// The read-only line comes after the checklist and before the attention line, and only while
// read-only mode is on.
TEST_F(SetupCliTest, ReadOnlyModeIsShownWithItsSwitch) {
  // Unset for the length of the test, so that a value from the surrounding environment cannot turn
  // read-only mode on and spoil the plain text.
  const testing::ScopedEnv env("MA3_READ_ONLY", std::nullopt);
  const std::string plain = Status();
  EXPECT_THAT(plain, ::testing::Not(::testing::HasSubstr("Read-only")));
  ASSERT_TRUE(safety::SetReadOnlyLock(true));
  const std::string line =
      "Read-only mode is on (read-only lock on): every write to the console is refused. Run "
      "tessaly --read-only off, or untick Read-only in Tessaly's menu, to lift it.\n";
  const size_t attention = plain.find("Attention: ");
  // Fatal on purpose: with npos the second substr below would throw instead of reporting a failed
  // check.
  ASSERT_NE(attention, std::string::npos);
  // The plain text is cut where the attention line starts and the read-only line is put in
  // between, so the comparison covers the position as well as the wording.
  EXPECT_EQ(Status(), plain.substr(0, attention) + line + plain.substr(attention));
  ASSERT_TRUE(safety::SetReadOnlyLock(false));
  // Lifting the lock must bring back exactly the first text.
  EXPECT_EQ(Status(), plain);
}

TEST(StepHowTo, NamesTheCommandOrToolForEachOpenStep) {
  using enum SetupSurface;
  struct Case {
    StepID id;
    StepState state;
    SetupSurface where;
    std::string want;  // a part of the text; empty: no text at all
  } cases[] = {
      {StepID::kCopyPlugin, StepState::kTodo, kCommandLine, "tessaly --install-plugin"},
      {StepID::kCopyPlugin, StepState::kBlocked, kChat, "ma3_install_plugin with confirm: true"},
      {StepID::kCopyPlugin, StepState::kDone, kChat, ""},
      {StepID::kOSC, StepState::kTodo, kChat,
       "an empty prefix (with a prefix, set MA3_OSC_ADDRESS to "
       "/<prefix>/cmd)"},
      {StepID::kOSC, StepState::kWaiting, kCommandLine, ""},
      {StepID::kPlugin, StepState::kBlocked, kCommandLine,
       "import Tessaly from the library into the Plugins pool"},
      {StepID::kPlugin, StepState::kTodo, kChat, "again after every update"},
      {StepID::kConnected, StepState::kTodo, kChat, "ma3_setup_status"},
      {StepID::kRegisterClaude, StepState::kTodo, kCommandLine, "tessaly --register-claude"},
      {StepID::kRegisterClaude, StepState::kTodo, kChat, ""},
      {StepID::kRestartClaude, StepState::kTodo, kCommandLine, "quit Claude Desktop"},
      {StepID::kRestartClaude, StepState::kTodo, kChat, ""},
  };
  for (const Case& c : cases) {
    // The other fields keep their defaults, so the port is checked separately after the loop.
    Step step{.ID = c.id, .State = c.state};
    const std::string how = StepHowTo(step, c.where);
    SCOPED_TRACE(std::to_string(static_cast<int>(c.id)) + "/" + std::string(StateName(c.state)));
    // Empty expectations need a branch of their own: HasSubstr of an empty string matches any text
    // and would let a wrong instruction pass.
    if (c.want.empty()) {
      EXPECT_EQ(how, "");
    } else {
      EXPECT_THAT(how, ::testing::HasSubstr(c.want));
    }
  }
  // The port differs from the 8000 in the checklist above, so a number fixed in the text would
  // fail here.
  EXPECT_THAT(StepHowTo({.ID = StepID::kOSC, .State = StepState::kTodo, .OSCPort = 8001}, kChat),
              ::testing::HasSubstr("an input on port 8001 with"));
}

TEST_F(SetupCliTest, RegisterFailureLeavesTheFileAndSaysWhy) {
  WriteText(home.config(), "{broken");
  std::ostringstream out, err;
  EXPECT_EQ(RunRegisterClaude(out, err), 1);
  EXPECT_EQ(out.str(), "");
  // Just the start is compared, because the parser's own message follows it.
  EXPECT_THAT(err.str(), StartsWith("Registration failed: update Claude Desktop config: parse "
                                    "existing config: "));
  EXPECT_EQ(err.str().back(), '\n');
  EXPECT_EQ(ReadText(home.config()), "{broken");
}

TEST_F(SetupCliTest, Unregister) {
  std::ostringstream out, err;
  ASSERT_EQ(RunRegisterClaude(out, err), 0);
  // Empties the stream so that the next comparison sees the output of one call. err is not reset
  // between the calls, so the last comparison also shows that the earlier ones wrote nothing to
  // it.
  out.str("");
  EXPECT_EQ(RunUnregisterClaude(out, err), 0);
  EXPECT_EQ(out.str(), "Removed Tessaly from " + home.config() + ".\n");
  EXPECT_FALSE(IsInstalled());

  // Nothing left to remove: said so, and a success.
  const std::string left = ReadText(home.config());
  out.str("");
  EXPECT_EQ(RunUnregisterClaude(out, err), 0);
  EXPECT_EQ(out.str(), "Tessaly is not registered in " + home.config() + "; nothing to remove.\n");
  // Finding no entry must leave the file's content as it was.
  EXPECT_EQ(ReadText(home.config()), left);

  // Valid JSON of the wrong kind: it has to be reported as an error with exit status 1, not taken
  // for a config without an entry.
  WriteText(home.config(), "[]");
  out.str("");
  EXPECT_EQ(RunUnregisterClaude(out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "could not remove TessaLY from Claude Desktop: update Claude Desktop config: parse "
            "existing config: the document is a JSON array, not an object\n");
  EXPECT_EQ(ReadText(home.config()), "[]");
}

}  // namespace
}  // namespace tessaly::setup
