/*
 * Pins down the setup checklist's rules, first on hand-written snapshots and then on a snapshot
 * read from a temporary home folder. The rule tests hand tables of rows to CheckRows, which runs
 * one step function per row and compares the whole visible result, texts included. Further tests
 * cover how steps combine into group states, the attention line and the window decision. The
 * ComputeStatusTest cases change files, markers and the fake process table through SetupHome, then
 * call ComputeStatus again, which works because it reads everything afresh.
 */
#include "setup/steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "paths/paths.h"
#include "setup/claude.h"
#include "setup/install.h"
#include "setup/setup_test_support.h"
#include "setup/steps_internal.h"

namespace tessaly::setup {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::SetupHome;
using testing::WriteText;

// One row of a step's rule table: the snapshot, and what the step must show for it.
struct Row {
  // Shown with a failure, to tell which row it came from.
  std::string name{};
  // A row names just the fields that matter to it; the others keep the Snapshot defaults, so a
  // console that is not mentioned is neither installed nor running.
  Snapshot s{};
  StepState state{};
  // Compared as the full text, so any change of wording in steps.cpp has to be repeated here.
  std::string detail{};
  // Left out of a row when the step must show no button.
  std::string action{};
  bool busy = false;
};

// Runs the step function on each row's snapshot. ID and title are given once because they must be
// the same in every state of a step. OSCPort is not compared here.
void CheckRows(const std::function<Step(const Snapshot&)>& step, StepID id, std::string_view title,
               const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    // Adds the row's name to failures inside this pass of the loop. The checks are EXPECTs, so one
    // bad row does not hide the rows after it.
    SCOPED_TRACE(r.name);
    const Step got = step(r.s);
    EXPECT_EQ(got.ID, id);
    EXPECT_EQ(got.Title, title);
    // Compared by name so that a failure reads as words. The four states have four different
    // names, so nothing is lost by it.
    EXPECT_EQ(StateName(got.State), StateName(r.state));
    EXPECT_EQ(got.Detail, r.detail);
    EXPECT_EQ(got.Action, r.action);
    EXPECT_EQ(got.Busy, r.busy);
  }
}

// The constant in steps.cpp sits in an unnamed namespace and cannot be reached from here. This
// separate copy also makes a changed text fail the tests.
constexpr char kStartMA3[] = "Start grandMA3 onPC to continue.";
constexpr char kWaitFiles[] = "Waiting on the plugin files.";

// The rows follow the order of the checks in stepCopyPlugin. Some set two conditions at once to
// show which wins: a missing console beats a warning, and a stale flag without installed files is
// treated as a first copy.
TEST(StepsTest, CopyPluginRules) {
  CheckRows(
      stepCopyPlugin, StepID::kCopyPlugin, "Copy the plugin into MA3",
      {
          {"MA3 missing",
           {},
           StepState::kBlocked,
           "grandMA3 onPC not found. Install it, then copy the plugin again.",
           "Copy plugin"},
          {"MA3 missing wins over a warning",
           {.PluginInstalled = true, .PluginWarning = "Copying the plugin failed: x"},
           StepState::kBlocked,
           "grandMA3 onPC not found. Install it, then copy the plugin again.",
           "Copy plugin"},
          {"warning",
           {.PluginInstalled = true, .MA3Installed = true, .PluginWarning = "Copying failed: x"},
           StepState::kBlocked,
           "Copying failed: x",
           "Copy plugin again"},
          {"stale",
           {.PluginInstalled = true, .PluginStale = true, .MA3Installed = true},
           StepState::kTodo,
           "A newer plugin ships with this version of Tessaly. Copy it into MA3 again, then "
           "import it into the Plugins pool again.",
           "Copy plugin again"},
          {"installed", {.PluginInstalled = true, .MA3Installed = true}, StepState::kDone, ""},
          {"stale flag without files",
           {.PluginStale = true, .MA3Installed = true},
           StepState::kTodo,
           "",
           "Copy plugin"},
          {"not installed", {.MA3Installed = true}, StepState::kTodo, "", "Copy plugin"},
      });
}

// stepOSC and stepPlugin get their state from ma3Step, so both tables walk through its four
// outcomes. Each then adds what is special to its step: the port number for OSC, the outdated
// loaded plugin for the other.
TEST(StepsTest, ConsoleStepRules) {
  const std::string oscDone = "MA3 is receiving commands on port 8000.";
  // Spelled out with 8000 because rows that set no OSCPort get the default port.
  const std::string oscTodo =
      "In MA3: Menu \u2192 In & Out \u2192 OSC \u2192 add an input with Port 8000 and \"Receive "
      "Command\" on, and leave its prefix empty (or set MA3_OSC_ADDRESS to /<prefix>/cmd).";
  // The first row has neither files nor a running console, yet expects done, since a successful
  // ping outranks both. The rows with 8001 show that the port reaches both texts.
  CheckRows(
      stepOSC, StepID::kOSC, "Enable OSC in MA3",
      {
          {"ping ok", {.Ping = PingState::kOK}, StepState::kDone, oscDone},
          {"installed and running",
           {.PluginInstalled = true, .MA3Running = true},
           StepState::kTodo,
           oscTodo},
          {"installed, console stopped", {.PluginInstalled = true}, StepState::kBlocked, kStartMA3},
          {"running, no files", {.MA3Running = true}, StepState::kWaiting, kWaitFiles},
          {"nothing", {}, StepState::kWaiting, kWaitFiles},
          // The port the server sends to, as its settings say.
          {"ping ok, port 8001",
           {.Ping = PingState::kOK, .OSCPort = 8001},
           StepState::kDone,
           "MA3 is receiving commands on port 8001."},
          {"installed and running, port 8001",
           {.PluginInstalled = true, .MA3Running = true, .OSCPort = 8001},
           StepState::kTodo,
           "In MA3: Menu \u2192 In & Out \u2192 OSC \u2192 add an input with Port 8001 and "
           "\"Receive Command\" on, and leave its prefix empty (or set MA3_OSC_ADDRESS to "
           "/<prefix>/cmd)."},
      });
  // Checked separately because CheckRows does not look at this field.
  EXPECT_EQ(stepOSC({.Ping = PingState::kOK, .OSCPort = 8001}).OSCPort, 8001) << "for its how-to";

  const std::string pluginDone = "The Tessaly plugin is loaded and answering.";
  const std::string pluginTodo =
      "In MA3, import Tessaly from the library into the Plugins pool (a new, empty plugin does "
      "not load it). Import it again after every update: the show keeps its own copy.";
  // The outdated-plugin flag changes the result only along with a successful ping. Without one,
  // the row expects the ordinary import text, the same as if the flag were not set.
  CheckRows(
      stepPlugin, StepID::kPlugin, "Load the plugin in MA3",
      {
          {"ping ok", {.Ping = PingState::kOK}, StepState::kDone, pluginDone},
          {"ping ok, old plugin loaded",
           {.Ping = PingState::kOK, .PluginLoadStale = true},
           StepState::kTodo,
           "MA3 has an older version of the plugin loaded: the show keeps its own copy. "
           "Import Tessaly from the library into the Plugins pool again to pick up the new "
           "version."},
          {"old plugin flag without ping",
           {.PluginInstalled = true, .MA3Running = true, .PluginLoadStale = true},
           StepState::kTodo,
           pluginTodo},
          {"installed and running",
           {.PluginInstalled = true, .MA3Running = true},
           StepState::kTodo,
           pluginTodo},
          {"installed, console stopped", {.PluginInstalled = true}, StepState::kBlocked, kStartMA3},
          {"nothing", {}, StepState::kWaiting, kWaitFiles},
      });
}

// The first four rows have a successful ping but each fails one condition of claudeReady, so all
// of them must wait for Claude Desktop. The remaining rows are ready on that side and go through
// the console checks in order.
TEST(StepsTest, ConnectedRules) {
  const std::string waiting = "Waiting on Claude Desktop.";
  // In the row where the console is gone, MA3Running is left false and the step is still done,
  // because the ping is tested before the process. With a failed ping, the same stopped console
  // blocks the step.
  CheckRows(
      stepConnected, StepID::kConnected, "Connected",
      {
          {"not registered",
           {.MA3Running = true, .Ping = PingState::kOK},
           StepState::kWaiting,
           waiting},
          {"registered only",
           {.Claude = ClaudeState::kRegistered, .Ping = PingState::kOK},
           StepState::kWaiting,
           waiting},
          {"loaded, other version",
           {.Claude = ClaudeState::kLoaded, .Ping = PingState::kOK, .VersionMismatch = true},
           StepState::kWaiting,
           waiting},
          {"loaded, moved",
           {.Claude = ClaudeState::kLoaded, .Ping = PingState::kOK, .CommandStale = true},
           StepState::kWaiting,
           waiting},
          {"old plugin loaded",
           {.Claude = ClaudeState::kLoaded, .Ping = PingState::kOK, .PluginLoadStale = true},
           StepState::kTodo,
           "MA3 has an older plugin version loaded. Import Tessaly into the Plugins pool again, "
           "then test again.",
           "Test connection"},
          {"ping ok, console gone",
           {.Claude = ClaudeState::kLoaded, .Ping = PingState::kOK},
           StepState::kDone,
           "Tessaly is talking to the console. You're ready to go."},
          {"console stopped",
           {.Claude = ClaudeState::kLoaded, .Ping = PingState::kNoResponse},
           StepState::kBlocked,
           kStartMA3},
          {"no response",
           {.Claude = ClaudeState::kLoaded, .MA3Running = true, .Ping = PingState::kNoResponse},
           StepState::kTodo,
           "No response from the plugin. Check the MA3 steps above, then test again.",
           "Test connection"},
          {"not tested yet",
           {.Claude = ClaudeState::kLoaded, .MA3Running = true},
           StepState::kTodo,
           "Testing the connection to MA3\u2026",
           "Test connection"},
      });
}

// The first row sets a warning, a stale command and a loaded server together and expects the
// warning, which fixes the order of the three checks. Registered and loaded must look the same
// here, since this step is about the entry and not about the restart.
TEST(StepsTest, RegisterRules) {
  const std::string listed = "Tessaly is listed as an MCP server in Claude Desktop's config.";
  CheckRows(stepRegisterClaude, StepID::kRegisterClaude, "Register with Claude Desktop",
            {
                {"warning",
                 {.Claude = ClaudeState::kLoaded,
                  .ClaudeWarning = "Registration failed: boom",
                  .CommandStale = true},
                 StepState::kBlocked,
                 "Registration failed: boom",
                 "Register again"},
                {"moved",
                 {.Claude = ClaudeState::kLoaded, .CommandStale = true},
                 StepState::kTodo,
                 "Tessaly has moved since it was registered. Register again so Claude Desktop "
                 "launches it from its new location.",
                 "Register again"},
                {"registered", {.Claude = ClaudeState::kRegistered}, StepState::kDone, listed},
                {"loaded", {.Claude = ClaudeState::kLoaded}, StepState::kDone, listed},
                {"not registered",
                 {},
                 StepState::kTodo,
                 "Add Tessaly to Claude Desktop's MCP server config.",
                 "Register"},
            });
}

// ClaudeRestarting is set in rows that expect different results: it is ignored without a
// registration and once the server has loaded, and it gives the busy button in between, also when
// another version is running.
TEST(StepsTest, RestartRules) {
  const std::string waiting = "Waiting on registration.";
  const std::string restarting =
      "Quitting and relaunching Claude Desktop. It takes a few seconds to come back and load "
      "the Tessaly tools.";
  // The last row fills in both versions because its text quotes them: 0.6.2 is the running server
  // and 0.7.0 is this application.
  CheckRows(
      stepRestartClaude, StepID::kRestartClaude, "Restart Claude Desktop",
      {
          {"not registered", {.ClaudeRestarting = true}, StepState::kWaiting, waiting},
          {"moved",
           {.Claude = ClaudeState::kLoaded, .CommandStale = true},
           StepState::kWaiting,
           waiting},
          {"loaded",
           {.Claude = ClaudeState::kLoaded, .ClaudeRestarting = true},
           StepState::kDone,
           "Claude Desktop has loaded the Tessaly tools."},
          {"restarting",
           {.Claude = ClaudeState::kRegistered, .ClaudeRestarting = true},
           StepState::kTodo,
           restarting,
           "Restarting\u2026",
           true},
          {"restarting, other version",
           {.Claude = ClaudeState::kLoaded, .VersionMismatch = true, .ClaudeRestarting = true},
           StepState::kTodo,
           restarting,
           "Restarting\u2026",
           true},
          {"registered",
           {.Claude = ClaudeState::kRegistered},
           StepState::kTodo,
           "Claude Desktop needs a restart to load the Tessaly tools.",
           "Restart Claude Desktop"},
          {"other version running",
           {.Claude = ClaudeState::kLoaded,
            .Version = "0.7.0",
            .RunningVersion = "0.6.2",
            .VersionMismatch = true},
           StepState::kTodo,
           "Claude Desktop is running Tessaly v0.6.2; this is v0.7.0. Restart to pick up "
           "the new version.",
           "Restart Claude Desktop"},
      });
}

// Checks the list a user would see if nothing were set up, with the exact steps and their order,
// and what the groups and the menu line make of it.
TEST(StepsTest, AllZeroSnapshot) {
  const Snapshot zero;
  const std::vector<Group> groups = Groups(zero);
  // An ASSERT, because the lines below index into the vector and must not run if it is shorter.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].ID, GroupID::kMA3);
  EXPECT_EQ(groups[0].Title, "MA3");
  EXPECT_EQ(groups[1].ID, GroupID::kClaude);
  EXPECT_EQ(groups[1].Title, "Claude");
  // In display order, so the Connected step comes before the two Claude steps although its ID is
  // the highest. The values stand in the order ID, title, detail, state, action, busy; OSCPort is
  // left at its default.
  const std::vector<Step> want = {
      {StepID::kCopyPlugin, "Copy the plugin into MA3",
       "grandMA3 onPC not found. Install it, then copy the plugin again.", StepState::kBlocked,
       "Copy plugin", false},
      {StepID::kOSC, "Enable OSC in MA3", kWaitFiles, StepState::kWaiting, "", false},
      {StepID::kPlugin, "Load the plugin in MA3", kWaitFiles, StepState::kWaiting, "", false},
      {StepID::kConnected, "Connected", "Waiting on Claude Desktop.", StepState::kWaiting, "",
       false},
      {StepID::kRegisterClaude, "Register with Claude Desktop",
       "Add Tessaly to Claude Desktop's MCP server config.", StepState::kTodo, "Register", false},
      {StepID::kRestartClaude, "Restart Claude Desktop", "Waiting on registration.",
       StepState::kWaiting, "", false},
  };
  // Uses the defaulted equality of Step, so every field counts, including the port that CheckRows
  // leaves out.
  EXPECT_EQ(Steps(groups), want);
  // One blocked step and three waiting ones: blocked wins.
  EXPECT_EQ(groups[0].State(), StepState::kBlocked);
  EXPECT_EQ(groups[1].State(), StepState::kTodo);
  // Copying the plugin is the first attention step. It is blocked, and the stale flag is not set,
  // so the line says not installed.
  EXPECT_EQ(Attention(zero), "MA3 plugin not installed");
}

// Mixes the states in varying positions, to show that the result depends on which states occur and
// not on where they stand.
TEST(StepsTest, GroupStateAggregation) {
  auto group = [](std::vector<StepState> states) {
    Group g;
    // Only the state matters to Group::State, so the other fields keep their defaults and all the
    // steps share one ID.
    for (StepState s : states) g.Steps.push_back(Step{.State = s});
    return g.State();
  };
  // A group without steps has nothing left to do.
  EXPECT_EQ(group({}), StepState::kDone);
  EXPECT_EQ(group({StepState::kDone, StepState::kDone}), StepState::kDone);
  EXPECT_EQ(group({StepState::kDone, StepState::kWaiting}), StepState::kWaiting);
  EXPECT_EQ(group({StepState::kWaiting, StepState::kTodo, StepState::kDone}), StepState::kTodo);
  EXPECT_EQ(group({StepState::kTodo, StepState::kBlocked, StepState::kWaiting}),
            StepState::kBlocked);
}

// Each case differs from a snapshot with a copied plugin by a few fields, so that the line under
// test is the first thing still wanting attention.
TEST(StepsTest, AttentionRules) {
  // Gets past the copy step, which would otherwise claim the line in every case. Claude is not
  // registered and the console is not running.
  const Snapshot copied{.PluginInstalled = true, .MA3Installed = true};
  // Changes a copy, so the shared starting snapshot stays the same for the next case.
  auto with = [&](std::function<void(Snapshot&)> f) {
    Snapshot s = copied;
    f(s);
    return s;
  };
  const Snapshot allDone = with([](Snapshot& s) {
    s.Claude = ClaudeState::kLoaded;
    s.MA3Running = true;
    s.Ping = PingState::kOK;
  });
  struct Case {
    std::string name;
    Snapshot s;
    std::string want;
  };
  // The cases go down the priority order of Attention. A failed copy reads as not installed,
  // although the files are there, because that line depends on the stale flag alone. Likewise, a
  // failed registration reads as not set up even with a loaded server.
  const Case cases[] = {
      {"nothing", {}, "MA3 plugin not installed"},
      {"stale plugin", with([](Snapshot& s) { s.PluginStale = true; }), "MA3 plugin out of date"},
      {"copy failed", with([](Snapshot& s) { s.PluginWarning = "Copying failed."; }),
       "MA3 plugin not installed"},
      {"not registered", copied, "Claude Desktop not set up"},
      {"registration failed", with([](Snapshot& s) {
         s.Claude = ClaudeState::kLoaded;
         s.ClaudeWarning = "Registration failed: x";
       }),
       "Claude Desktop not set up"},
      {"moved", with([](Snapshot& s) {
         s.Claude = ClaudeState::kLoaded;
         s.CommandStale = true;
       }),
       "Tessaly moved \u2014 re-register with Claude"},
      {"registered", with([](Snapshot& s) { s.Claude = ClaudeState::kRegistered; }),
       "Claude Desktop needs a restart"},
      {"other version", with([](Snapshot& s) {
         s.Claude = ClaudeState::kLoaded;
         s.VersionMismatch = true;
       }),
       "Claude Desktop needs a restart"},
      {"console not running", with([](Snapshot& s) {
         // MA3Running stays false here while the ping is successful, which shows that the process
         // check comes before the ping.
         s.Claude = ClaudeState::kLoaded;
         s.Ping = PingState::kOK;
       }),
       "grandMA3 onPC not running"},
      {"no response", with([](Snapshot& s) {
         s.Claude = ClaudeState::kLoaded;
         s.MA3Running = true;
         s.Ping = PingState::kNoResponse;
       }),
       "No response from MA3"},
      {"all done", allDone, ""},
      {"untested", with([](Snapshot& s) {
         // The ping is still unknown, and that must not raise attention before a test has failed.
         s.Claude = ClaudeState::kLoaded;
         s.MA3Running = true;
       }),
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Attention(c.s), c.want) << c.name;
}

// With setup completed, only copying the plugin, registering and restarting Claude Desktop can
// open the window.
TEST(StepsTest, WindowOpensUntilSetupCompletedThenOnlyForAttentionSteps) {
  const Snapshot allDone{.Claude = ClaudeState::kLoaded,
                         .PluginInstalled = true,
                         .MA3Installed = true,
                         .MA3Running = true,
                         .Ping = PingState::kOK};
  // Leaves the OSC, plugin and Connected steps blocked while all three attention steps stay done.
  Snapshot consoleStopped = allDone;
  consoleStopped.MA3Running = false;
  consoleStopped.Ping = PingState::kNoResponse;
  // Falls back to registered, so restarting Claude Desktop is the one unfinished attention step.
  Snapshot needsRestart = allDone;
  needsRestart.Claude = ClaudeState::kRegistered;

  // Nothing is left to do, but the window still opens because setup was not completed before.
  EXPECT_TRUE(shouldShowWindow(allDone, false));
  EXPECT_FALSE(shouldShowWindow(allDone, true));
  EXPECT_FALSE(shouldShowWindow(consoleStopped, true));  // not an attention step
  EXPECT_TRUE(shouldShowWindow(needsRestart, true));
  // Completed setup does not keep the window shut if the plugin and the registration are gone.
  EXPECT_TRUE(shouldShowWindow(Snapshot{}, true));
}

// Covers the two small rules on their own, with start times one second either side of the written
// time and exactly on it.
TEST(StepsTest, ClaudeStateAndVersionMismatch) {
  const Time written = std::chrono::system_clock::now();
  // The later start would mean loaded, but without an entry the start time is not looked at.
  EXPECT_EQ(claudeStateFor(false, written + 1s, written), ClaudeState::kNotRegistered);
  EXPECT_EQ(claudeStateFor(true, Time{}, written), ClaudeState::kRegistered);
  EXPECT_EQ(claudeStateFor(true, written - 1s, written), ClaudeState::kRegistered);
  // Equal times count as loaded; one second earlier, in the line above, does not.
  EXPECT_EQ(claudeStateFor(true, written, written), ClaudeState::kLoaded);
  EXPECT_EQ(claudeStateFor(true, written + 1s, written), ClaudeState::kLoaded);
  // A zero written time is earlier than any present-day start, so a registered server that has
  // started counts as loaded.
  EXPECT_EQ(claudeStateFor(true, written, Time{}), ClaudeState::kLoaded);

  EXPECT_TRUE(versionMismatch(ClaudeState::kLoaded, "0.7.0", "0.6.0"));
  EXPECT_FALSE(versionMismatch(ClaudeState::kLoaded, "0.7.0", "0.7.0"));
  // One unknown version is not a mismatch, whichever side it is on.
  EXPECT_FALSE(versionMismatch(ClaudeState::kLoaded, "0.7.0", ""));
  EXPECT_FALSE(versionMismatch(ClaudeState::kLoaded, "", "0.6.0"));
  // The versions differ, but a server that has not started since the entry was written says
  // nothing about what runs now.
  EXPECT_FALSE(versionMismatch(ClaudeState::kRegistered, "0.7.0", "0.6.0"));
}

// ---- ComputeStatus against a real home folder and a fake process table. ----

class ComputeStatusTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so the tests do not share a home folder
  // or a process table.
  SetupHome home;
  // Given both to InstallPlugin and to PluginFingerprint, so the installed and the expected
  // fingerprint come from the same text.
  const std::string script = "local BASE = \"@MA3_SHARED_DIR@\"\nlocal FINGERPRINT = \"dev\"\n";
};

// Compares the whole snapshot, so it also checks that ComputeStatus leaves the application's
// fields at their defaults. PluginStale must stay false although a fingerprint is passed, because
// there are no files to compare.
TEST_F(ComputeStatusTest, FreshHome) {
  EXPECT_EQ(ComputeStatus("0.7.0", PluginFingerprint(script)), Snapshot{.Version = "0.7.0"});
}

// Takes one home through the stages of an installation: console folder only, plugin copied, then a
// script without a fingerprint.
TEST_F(ComputeStatusTest, PluginFilesAndFingerprint) {
  // Creates the empty plugins folder, which is enough for the console to count as installed.
  home.MakeLibrary();
  Snapshot s = ComputeStatus("0.7.0", PluginFingerprint(script));
  EXPECT_TRUE(s.MA3Installed);
  EXPECT_FALSE(s.PluginInstalled);
  EXPECT_FALSE(s.PluginStale);

  // An ASSERT, since the checks after it mean nothing if the copy failed.
  ASSERT_TRUE(InstallPlugin(script, "<xml/>", DefaultSharedDir()));
  s = ComputeStatus("0.7.0", PluginFingerprint(script));
  EXPECT_TRUE(s.PluginInstalled);
  EXPECT_FALSE(s.PluginStale);
  // The files have not changed; another expected fingerprint is enough to make them stale.
  EXPECT_TRUE(ComputeStatus("0.7.0", "0123abcd").PluginStale);
  // An empty fingerprint turns the comparison off, so the same files are not stale.
  EXPECT_FALSE(ComputeStatus("0.7.0", "").PluginStale);

  // Replaces the installed script with one that has no fingerprint line. The files still exist, so
  // the plugin counts as installed, but nothing in them can match.
  WriteText(home.plugins() + "/Tessaly.lua", "-- no fingerprint line\n");
  EXPECT_TRUE(ComputeStatus("0.7.0", PluginFingerprint(script)).PluginStale);
}

// Each SetMA3Running call replaces both the fake pgrep and the process table, so one name at a
// time is running.
TEST_F(ComputeStatusTest, ConsoleProcessUnderEitherName) {
  EXPECT_FALSE(ComputeStatus("0.7.0", "").MA3Running);
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows only the check above it, with no console
  // running, takes effect.
  GTEST_SKIP() << "the console-running check reads Windows' own process list, which a test "
                  "cannot fill with a console";
#endif
  home.SetMA3Running(true);
  EXPECT_TRUE(ComputeStatus("0.7.0", "").MA3Running);
  home.SetMA3Running(true, "grandMA3");
  EXPECT_TRUE(ComputeStatus("0.7.0", "").MA3Running);
  // Begins with gma3 but is another program, so the names must be matched whole and not as a
  // prefix.
  home.SetMA3Running(true, "gma3d");
  EXPECT_FALSE(ComputeStatus("0.7.0", "").MA3Running);
}

// No console library here: the markers are written to and read from the state folder.
TEST_F(ComputeStatusTest, ClaudeStateFromRegistrationAndServerMarker) {
  // Writes the entry and, with it, the written time that the server's start is compared to below.
  ASSERT_TRUE(RegisterClaude("/apps/tessaly", DefaultSharedDir()));
  // A failed lookup turns into an empty text, which the next line then reports as a wrong folder.
  const std::string markers = paths::OwnFilesDir(DefaultSharedDir()).value_or("");
  ASSERT_EQ(markers, home.home() + "/.config/Tessaly");
  // The fixed point of this test: the markers below place the server's start one second before or
  // after it, so no waiting is needed.
  const Time written = configWrittenTime();
  ASSERT_NE(written, Time{});

  // No server has left a marker yet, so the entry alone gives registered.
  Snapshot s = ComputeStatus("0.7.0", "");
  EXPECT_EQ(s.Claude, ClaudeState::kRegistered);

  // A start from before the entry was written does not count as loaded. Its version is still
  // reported in RunningVersion, but it is no mismatch while the state is registered.
  ASSERT_TRUE(WriteMCPMarker(markers, "0.6.0", written - 1s));
  s = ComputeStatus("0.7.0", "");
  EXPECT_EQ(s.Claude, ClaudeState::kRegistered);
  EXPECT_EQ(s.RunningVersion, "0.6.0");
  EXPECT_FALSE(s.VersionMismatch);

  // The same version as before with a start two seconds later: now the state is loaded and 0.6.0
  // against 0.7.0 is a mismatch.
  ASSERT_TRUE(WriteMCPMarker(markers, "0.6.0", written + 1s));
  s = ComputeStatus("0.7.0", "");
  EXPECT_EQ(s.Claude, ClaudeState::kLoaded);
  EXPECT_TRUE(s.VersionMismatch);

  // Changes just the version, so the mismatch must go while the state stays loaded.
  ASSERT_TRUE(WriteMCPMarker(markers, "0.7.0", written + 1s));
  s = ComputeStatus("0.7.0", "");
  EXPECT_EQ(s.Claude, ClaudeState::kLoaded);
  EXPECT_FALSE(s.VersionMismatch);

  // Without the entry the state is not registered, whatever the start marker says, because
  // claudeStateFor tests the registration first.
  ASSERT_TRUE(UnregisterClaude());
  EXPECT_EQ(ComputeStatus("0.7.0", "").Claude, ClaudeState::kNotRegistered);
}

TEST_F(ComputeStatusTest, ShouldShowWindowReadsTheSettingsFile) {
  // SetupHome leaves this variable unset; here the state gets a folder of its own inside the
  // temporary home.
  ScopedEnv state("TESSALY_STATE_DIR", home.home() + "/state");
  // No attention step is open, so the answers below depend on the stored completion alone.
  const Snapshot allDone{.Claude = ClaudeState::kLoaded,
                         .PluginInstalled = true,
                         .MA3Installed = true,
                         .MA3Running = true,
                         .Ping = PingState::kOK};
  // Nothing has been marked as completed in this new folder, so the window opens.
  EXPECT_TRUE(ShouldShowWindow(allDone));
  ASSERT_TRUE(MarkSetupCompleted());
  // The same snapshot gives the other answer, which shows that the setting is read again on each
  // call.
  EXPECT_FALSE(ShouldShowWindow(allDone));
}

}  // namespace
}  // namespace tessaly::setup
