// The application's window, tray and actions, run offscreen against a sandbox home folder with
// a fake clock, a fake tray, fake programs on PATH and a fake console on a loopback UDP port.
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/about_tab.h"
#include "app/app_test_support.h"
#include "app/instance.h"
#include "app/log_tab.h"
#include "app/setup_tab.h"
#include "app/theme.h"
#include "cmdlog/cmdlog.h"
#include "core/process.h"
#include "core/testing.h"
#include "core/text.h"
#include "plugin/plugin.h"
#include "safety/readonly_lock.h"
#include "setup/claude.h"
#include "setup/install.h"
#include "setup/settings.h"
#include "setup/setup_test_support.h"
#include "setup/steps_internal.h"
#ifdef TESSALY_TEST_EXE
#include "update/identity.h"
#include "update/test_http_server.h"
#endif

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;
using setup::testing::ScopedEnv;
using setup::testing::SetupHome;
using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakeConsole;
using testing::FakeTray;
using testing::FakeUpdater;
using ::testing::HasSubstr;
using testing::Simulator;
using testing::waitFor;

class AppTest : public ::testing::Test {
 protected:
  AppTest() : shared_("MA3_SHARED_DIR", std::nullopt), port_("MA3_OSC_PORT", "9") {}
  ~AppTest() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
    app_.reset();
  }

  App& start(std::string selfPath = "/opt/tessaly/bin/tessaly",
             const std::function<void(Options&)>& tweak = {}) {
    Options o;
    o.version = "0.7.0";
    o.lua = std::string(plugin::Script());
    o.descriptor = std::string(plugin::Descriptor());
    o.selfPath = std::move(selfPath);
    o.clock = &clock_;
    o.tray = &tray_;
    o.updater = &updater_;
    o.pingTimeoutMs = 300;
    o.openFolder = [this](const std::string& dir) { opened_.push_back(dir); };
    if (tweak) tweak(o);
    app_ = std::make_unique<App>(std::move(o));
    app_->Start();
    EXPECT_TRUE(waitFor([&] { return app_->started(); }));
    return *app_;
  }
  // Waits until no connection test runs and a snapshot taken after it has been rendered.
  void settle() {
    ASSERT_TRUE(waitFor([&] { return !app_->pinging(); }));
    app_->RefreshStatus();
    ASSERT_TRUE(shown());
  }
  // Waits until the newest refresh started so far (by the test or by a check of the clock) is
  // the one shown, or a newer one.
  bool shown() {
    const long long seq = app_->refreshesStarted();
    return waitFor([&] { return app_->refreshShown(seq); });
  }
  std::string fp() const { return setup::PluginFingerprint(plugin::Script()); }
  // Everything set up: library, plugin installed, registered, the server started afterwards.
  void setUpEverything() {
    home_.MakeLibrary();
    home_.SetMA3Running(true);
    ASSERT_TRUE(
        setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), setup::DefaultSharedDir()));
    ASSERT_TRUE(setup::RegisterClaude("/opt/tessaly/bin/tessaly", setup::DefaultSharedDir()));
    ASSERT_TRUE(setup::WriteMCPMarker(setup::DefaultSharedDir(), "0.7.0",
                                      std::chrono::system_clock::now() + std::chrono::seconds(1)));
    ASSERT_TRUE(setup::MarkSetupCompleted());
  }
  const SetupTab::Row& row(setup::StepID id) { return app_->setupTab()->row(id); }
  // The message boxes open on the window (none while it is not built).
  std::vector<QMessageBox*> dialogs() {
    std::vector<QMessageBox*> out;
    if (app_->window() == nullptr) return out;
    for (QMessageBox* b : app_->window()->findChildren<QMessageBox*>()) {
      if (b->isVisible()) out.push_back(b);
    }
    return out;
  }
  // The open message box's text, "" when none.
  std::string dialogText() {
    for (QMessageBox* b : dialogs()) return b->text().toStdString();
    return "";
  }
  bool answerDialog(const QString& button) {
    for (QMessageBox* b : dialogs()) {
      if (!b->isVisible()) continue;
      for (QAbstractButton* btn : b->buttons()) {
        if (btn->text().remove('&') == button) {
          btn->click();
          return true;
        }
      }
    }
    return false;
  }

  SetupHome home_;
  ScopedEnv shared_, port_;
  FakeClock clock_;
  FakeTray tray_;
  FakeUpdater updater_;
  std::vector<std::string> opened_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, FirstStartOpensTheSetupTabAndCreatesNoConsoleFolder) {
  App& app = start();
  ASSERT_TRUE(waitFor([&] { return app.visible(); }));
  EXPECT_EQ(app.tabs()->currentIndex(), 0);
  EXPECT_EQ(app.window()->windowTitle(), "TessaLY");
  EXPECT_TRUE(tray_.shown);
  settle();  // the opening's connection test ran against the missing shared directory
  EXPECT_EQ(app.ping(), setup::PingState::kNoResponse);
  app.logTab()->Reload();
  clock_.Advance(std::chrono::seconds(3));
  settle();
  EXPECT_FALSE(fs::exists(home_.home() + "/MALightingTechnology"));
  // Without the console's library the server logs into Tessaly's own state folder, which the
  // log tab watches instead.
  EXPECT_TRUE(app.logTab()->watching());
  EXPECT_EQ(row(setup::StepID::kCopyPlugin).detail->text(),
            "grandMA3 onPC not found. Install it, then copy the plugin again.");
}

TEST_F(AppTest, CompletedSetupStartsHiddenWithTheShortTrayMenu) {
  setUpEverything();
  App& app = start();
  EXPECT_FALSE(app.visible());
  EXPECT_EQ(app.window(), nullptr);  // built on first opening
  EXPECT_EQ(app.attention(), "");
  EXPECT_FALSE(tray_.warning);
  EXPECT_EQ(tray_.tooltip, "TessaLY");
  EXPECT_THAT(tray_.Items(),
              ElementsAre("Open TessaLY", "Read-only", "-", "Check for Updates", "Quit TessaLY"));
}

TEST_F(AppTest, TrayTurnsToWarningAndBackWhileTheWindowIsHidden) {
  setUpEverything();
  // Registered again after the server started: Claude Desktop needs a restart.
  ASSERT_TRUE(setup::WriteMCPMarker(setup::DefaultSharedDir(), "0.7.0",
                                    std::chrono::system_clock::now() - std::chrono::minutes(1)));
  ASSERT_TRUE(setup::RegisterClaude("/opt/tessaly/bin/tessaly", setup::DefaultSharedDir()));
  FakeConsole console(home_.shared(), FakeConsole::Answer, fp());
  ScopedEnv port("MA3_OSC_PORT", console.port());
  App& app = start();
  // A pending restart opens the window at start; the user closes it.
  ASSERT_TRUE(waitFor([&] { return app.visible(); }));
  settle();
  app.window()->close();
  const std::string line = app.attention();
  ASSERT_FALSE(line.empty());
  EXPECT_TRUE(tray_.warning);
  EXPECT_EQ(tray_.tooltip, line);
  EXPECT_THAT(tray_.Items(), ElementsAre("⚠ " + line, "-", "Open TessaLY", "Read-only", "-",
                                         "Check for Updates", "Quit TessaLY"));

  // The server starts; the hidden refresh picks it up within 30 s.
  ASSERT_TRUE(setup::WriteMCPMarker(setup::DefaultSharedDir(), "0.7.0",
                                    std::chrono::system_clock::now() + std::chrono::seconds(2)));
  clock_.Advance(std::chrono::seconds(29));
  QApplication::processEvents();
  EXPECT_EQ(app.attention(), line);
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return app.attention().empty(); }))
      << app.attention() << " triggers " << console.triggers();
  EXPECT_FALSE(tray_.warning);
  EXPECT_THAT(tray_.Items(),
              ElementsAre("Open TessaLY", "Read-only", "-", "Check for Updates", "Quit TessaLY"));

  // The attention item opens the window on the Setup tab.
  app.tabs()->setCurrentIndex(2);
  ASSERT_TRUE(setup::WriteMCPMarker(setup::DefaultSharedDir(), "0.7.0",
                                    std::chrono::system_clock::now() - std::chrono::minutes(1)));
  ASSERT_TRUE(setup::RegisterClaude("/opt/tessaly/bin/tessaly", setup::DefaultSharedDir()));
  clock_.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(waitFor([&] { return !app.attention().empty(); }));
  QAction* warn = tray_.Item("⚠ " + app.attention());
  ASSERT_NE(warn, nullptr);
  warn->trigger();
  EXPECT_TRUE(app.visible());
  EXPECT_EQ(app.tabs()->currentIndex(), 0);
}

// The tray's Read-only item switches the lock every server obeys, follows a switch made on the
// command line (when the menu opens, and at the next refresh), and the Setup tab says why writes
// are refused.
TEST_F(AppTest, ReadOnlyItemSwitchesTheLockAndFollowsTheFile) {
  const ScopedEnv env("MA3_READ_ONLY", std::nullopt);
  setUpEverything();
  App& app = start();
  QAction* item = tray_.Item("Read-only");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());

  item->trigger();  // the user ticks it
  ASSERT_TRUE(waitFor([&] { return safety::ReadLock().on; }));
  ASSERT_TRUE(waitFor([&] { return app.lastSnapshot().ReadOnlyLock; }));
  EXPECT_TRUE(item->isChecked());
  app.ShowSetup();
  settle();
  QLabel* line = app.setupTab()->readOnlyLine();
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text().toStdString(),
            "Read-only mode is on (read-only lock on): every write to the console is refused. "
            "Run tessaly --read-only off, or untick Read-only in Tessaly's menu, to lift it.");

  item->trigger();  // and unticks it
  ASSERT_TRUE(waitFor([&] { return !safety::ReadLock().on && !app.lastSnapshot().ReadOnlyLock; }));
  EXPECT_FALSE(item->isChecked());
  settle();
  EXPECT_FALSE(line->isVisible());
  app.window()->close();

  // Switched on the command line: the menu shows it as soon as it opens...
  ASSERT_TRUE(safety::SetReadOnlyLock(true));
  emit app.trayMenu()->aboutToShow();
  EXPECT_TRUE(item->isChecked());
  // ...and the hidden refresh carries it too, as it carries a malformed file (which counts as on).
  core::testing::WriteText(*safety::ReadOnlyLockPath(), "not a lock");
  item->setChecked(false);
  clock_.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(waitFor([&] { return item->isChecked(); }));
  EXPECT_THAT(app.lastSnapshot().ReadOnly, HasSubstr("read-only lock counts as on: "));
}

TEST_F(AppTest, ReadOnlyItemThatCannotWriteTheLockSaysWhy) {
  setUpEverything();
  core::testing::WriteText(home_.home() + "/file", "x");
  const ScopedEnv state("TESSALY_STATE_DIR", home_.home() + "/file/state");
  App& app = start();
  QAction* item = tray_.Item("Read-only");
  ASSERT_NE(item, nullptr);
  // The state folder cannot even be located as a folder: the lock counts as on.
  EXPECT_TRUE(item->isChecked());
  item->trigger();  // unticking tries to write "off"
  ASSERT_TRUE(waitFor([&] { return !dialogText().empty(); }));
  EXPECT_THAT(dialogText(), ::testing::StartsWith("could not switch the read-only lock off: "));
  EXPECT_TRUE(item->isChecked()) << "the item went back to what the file says";
  EXPECT_TRUE(app.visible());
}

TEST_F(AppTest, ConnectionTestOutcomes) {
  struct Case {
    const char* name;
    FakeConsole::Mode mode;
    bool sameFingerprint;
    setup::PingState want;
    bool stale;
  } cases[] = {
      {"answers with this plugin", FakeConsole::Answer, true, setup::PingState::kOK, false},
      {"answers with another plugin", FakeConsole::Answer, false, setup::PingState::kOK, true},
      {"does not answer", FakeConsole::Silent, true, setup::PingState::kNoResponse, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHome home;
    ScopedEnv shared("MA3_SHARED_DIR", std::nullopt);
    home.MakeLibrary();
    ASSERT_TRUE(
        setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), setup::DefaultSharedDir()));
    FakeConsole console(home.shared(), c.mode, c.sameFingerprint ? fp() : "0badf00d");
    ScopedEnv port("MA3_OSC_PORT", console.port());
    App& app = start();
    ASSERT_TRUE(waitFor([&] { return app.visible(); }));
    settle();
    EXPECT_GE(console.triggers(), 1);
    EXPECT_EQ(app.ping(), c.want);
    EXPECT_EQ(app.pluginLoadStale(), c.stale);
    EXPECT_EQ(setup::SetupCompleted(), c.want == setup::PingState::kOK);
    if (c.stale) {
      EXPECT_EQ(row(setup::StepID::kPlugin).icon->accessibleName(), "To do");
    }
    app_.reset();
  }
}

TEST_F(AppTest, ClosingHidesAndReopeningTestsTheConnectionAgain) {
  home_.MakeLibrary();
  ASSERT_TRUE(
      setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), setup::DefaultSharedDir()));
  FakeConsole console(home_.shared(), FakeConsole::Answer, fp());
  ScopedEnv port("MA3_OSC_PORT", console.port());
  App& app = start();
  ASSERT_TRUE(waitFor([&] { return app.visible(); }));
  settle();
  const int before = console.triggers();
  app.window()->close();
  EXPECT_FALSE(app.visible());
  EXPECT_TRUE(app.window()->isHidden());
  tray_.Click();  // left click
  EXPECT_TRUE(app.visible());
  EXPECT_FALSE(app.window()->isHidden());
  settle();
  EXPECT_EQ(console.triggers(), before + 1);
}

TEST_F(AppTest, CopyPluginSucceedsOrShowsWhyNot) {
  App& app = start();
  settle();
  // Without the console nothing is copied and no warning of ours is added; the highlighted
  // button's press says why nothing happened.
  EXPECT_EQ(row(setup::StepID::kCopyPlugin).action->property("importance").toString(), "high");
  row(setup::StepID::kCopyPlugin).action->click();
  ASSERT_TRUE(waitFor([&] { return !dialogText().empty(); }));
  EXPECT_EQ(dialogText(),
            "Nothing was copied: grandMA3 onPC's library was not found (looked in " +
                setup::LibraryCandidatesText() +
                "). Install grandMA3 onPC and start it once, then copy the plugin again.");
  ASSERT_TRUE(answerDialog("OK"));
  settle();
  EXPECT_EQ(row(setup::StepID::kCopyPlugin).detail->text(),
            "grandMA3 onPC not found. Install it, then copy the plugin again.");
  EXPECT_FALSE(fs::exists(home_.library()));

  // A plugin folder that is a file: the copy fails with a message and an accent button.
  fs::create_directories(home_.library() + "/datapools");
  std::ofstream(home_.plugins()) << "not a folder";
  app.InstallPlugin();
  settle();
  EXPECT_TRUE(waitFor([&] {
    return row(setup::StepID::kCopyPlugin).detail->text().startsWith("Copying the plugin failed: ");
  }));
  EXPECT_THAT(row(setup::StepID::kCopyPlugin).detail->text().toStdString(),
              HasSubstr("Copying the plugin failed: "));
  EXPECT_EQ(row(setup::StepID::kCopyPlugin).action->text(), "Copy plugin again");
  EXPECT_EQ(row(setup::StepID::kCopyPlugin).action->property("importance").toString(), "high");

  fs::remove(home_.plugins());
  fs::create_directories(home_.plugins());
  row(setup::StepID::kCopyPlugin).action->click();
  settle();
  EXPECT_TRUE(
      waitFor([&] { return row(setup::StepID::kCopyPlugin).icon->accessibleName() == "Done"; }));
  EXPECT_TRUE(fs::exists(home_.plugins() + "/Tessaly.lua"));
  EXPECT_THAT(row(setup::StepID::kCopyPlugin).detail->text().toStdString(),
              ::testing::Not(HasSubstr("failed")));
}

TEST_F(AppTest, RegisterWritesTheEntryOrRefusesWithoutOwnPath) {
  home_.MakeLibrary();
  {
    App& app = start("");
    settle();
    app.RegisterClaude();
    ASSERT_TRUE(waitFor([&] {
      return row(setup::StepID::kRegisterClaude).detail->text() ==
             "Registration failed: could not determine TessaLY's own path.";
    }));
    EXPECT_FALSE(fs::exists(home_.config()));
    EXPECT_EQ(row(setup::StepID::kRegisterClaude).action->text(), "Register again");
    app_.reset();
  }
  App& app = start();
  settle();
  row(setup::StepID::kRegisterClaude).action->click();
  ASSERT_TRUE(waitFor([&] { return setup::IsInstalled(); }));
  EXPECT_EQ(setup::registeredCommand(), "/opt/tessaly/bin/tessaly");
  settle();
  EXPECT_FALSE(
      row(setup::StepID::kRegisterClaude).detail->text().startsWith("Registration failed"));
  EXPECT_EQ(dialogText(), "") << "nothing of the user's was replaced: no dialog";

  // An entry the user edited: registering again names every value Tessaly's replaced or dropped.
  setup::testing::WriteText(
      home_.config(),
      R"({"mcpServers": {"Tessaly": {"command": "/opt/tessaly/bin/tessaly", "disabled": true, )"
      R"("env": {"MA3_OSC_PORT": "8001"}}}})");
  app.RegisterClaude();
  ASSERT_TRUE(waitFor([&] { return !dialogText().empty(); }));
  EXPECT_EQ(dialogText(), "Registered Tessaly in " + home_.config() +
                              ". Its entry there takes Tessaly's own values over yours: dropped "
                              "disabled: true; replaced MA3_OSC_PORT \"8001\" with \"8000\". "
                              "Restart Claude Desktop to load it.");
  EXPECT_THAT(setup::testing::ReadText(home_.config()), HasSubstr("\"MA3_OSC_PORT\": \"8000\""));
}

TEST_F(AppTest, RestartFailureShowsTheDialogAndClearsTheBusyState) {
  setUpEverything();
  ASSERT_TRUE(setup::RegisterClaude("/opt/tessaly/bin/tessaly", setup::DefaultSharedDir()));
  App& app = start();
  app.RestartClaude();
  ASSERT_TRUE(waitFor([&] { return !dialogText().empty(); }));
  EXPECT_THAT(dialogText(), HasSubstr("could not restart Claude Desktop: "));
  EXPECT_THAT(dialogText(), HasSubstr(" — quit and reopen it yourself to finish setup"));
  EXPECT_TRUE(app.visible());
  settle();
  EXPECT_FALSE(app.lastSnapshot().ClaudeRestarting);
}

TEST_F(AppTest, UnregisterAndRemovePluginAskFirst) {
  setUpEverything();
  App& app = start();
  const std::string config = setup::testing::ReadText(home_.config());
  app.UnregisterClaude();
  ASSERT_TRUE(waitFor([&] { return !dialogText().empty(); }));
  EXPECT_THAT(dialogText(), HasSubstr("Remove TessaLY from Claude Desktop's MCP config?"));
  ASSERT_TRUE(answerDialog("Cancel"));
  QApplication::processEvents();
  EXPECT_EQ(setup::testing::ReadText(home_.config()), config);

  app.UnregisterClaude();
  ASSERT_TRUE(waitFor([&] { return !dialogText().empty(); }));
  ASSERT_TRUE(answerDialog("Remove"));
  ASSERT_TRUE(waitFor([&] { return dialogText().starts_with("TessaLY is no longer"); }));
  EXPECT_FALSE(setup::IsInstalled());
  ASSERT_TRUE(answerDialog("OK"));

  app.RemovePlugin();
  ASSERT_TRUE(waitFor([&] { return dialogText().starts_with("Delete Tessaly.lua"); }));
  ASSERT_TRUE(answerDialog("Remove"));
  ASSERT_TRUE(
      waitFor([&] { return dialogText().starts_with("The Tessaly plugin files are gone"); }));
  EXPECT_FALSE(fs::exists(home_.plugins() + "/Tessaly.lua"));
  EXPECT_FALSE(fs::exists(home_.plugins() + "/Tessaly.xml"));
  ASSERT_TRUE(answerDialog("OK"));

  // Without the console's library: nothing to remove, and the folder cannot be opened.
  fs::remove_all(home_.home() + "/MALightingTechnology");
  app.RemovePlugin();
  ASSERT_TRUE(waitFor([&] { return !dialogText().empty(); }));
  ASSERT_TRUE(answerDialog("Remove"));
  ASSERT_TRUE(
      waitFor([&] { return dialogText().starts_with("MA3 plugin directory not found —"); }));
  ASSERT_TRUE(answerDialog("OK"));
  app.OpenPluginFolder();
  EXPECT_EQ(dialogText(), "MA3 plugin directory not found. Is MA3 onPC installed?");
  EXPECT_TRUE(opened_.empty());
  ASSERT_TRUE(answerDialog("OK"));
  home_.MakeLibrary();
  app.OpenPluginFolder();
  EXPECT_THAT(opened_, ElementsAre(home_.plugins()));
}

TEST_F(AppTest, SetupRowsFollowTheSnapshot) {
  // As on macOS, where the restart step has its button.
  App& app = start("/opt/tessaly/bin/tessaly", [](Options& o) { o.restartsClaude = true; });
  settle();
  SetupTab* tab = app.setupTab();
  setup::Snapshot s;
  tab->Render(s);
  EXPECT_FALSE(tab->advancedButton("Remove Plugin From MA3")->isEnabled());
  EXPECT_FALSE(tab->advancedButton("Remove From Claude Desktop")->isEnabled());
  EXPECT_TRUE(tab->advancedButton("Copy Plugin Again")->isEnabled());
  // Everything on the console side done: the MA3 group folds to its header with a check mark.
  s.MA3Installed = s.PluginInstalled = s.MA3Running = true;
  s.Ping = setup::PingState::kOK;
  s.Claude = setup::ClaudeState::kLoaded;
  tab->Render(s);
  const SetupTab::Section& ma3 = tab->sections()[0];
  EXPECT_EQ(ma3.icon->accessibleName(), "Done");
  EXPECT_TRUE(ma3.steps->isHidden());
  EXPECT_TRUE(tab->advancedButton("Remove Plugin From MA3")->isEnabled());
  EXPECT_TRUE(tab->advancedButton("Remove From Claude Desktop")->isEnabled());
  // The test then fails with the console stopped: the rows open again.
  s.MA3Running = false;
  s.Ping = setup::PingState::kNoResponse;
  tab->Render(s);
  EXPECT_FALSE(ma3.steps->isHidden());
  EXPECT_NE(ma3.icon->accessibleName(), "Done");
  // While Claude Desktop restarts, its step shows a disabled busy button.
  s.Claude = setup::ClaudeState::kRegistered;
  s.ClaudeRestarting = true;
  tab->Render(s);
  EXPECT_EQ(row(setup::StepID::kRestartClaude).action->text(), "Restarting…");
  EXPECT_FALSE(row(setup::StepID::kRestartClaude).action->isEnabled());
  EXPECT_FALSE(row(setup::StepID::kRestartClaude).action->isHidden());
  // Details and buttons follow their texts.
  for (setup::StepID id :
       {setup::StepID::kCopyPlugin, setup::StepID::kOSC, setup::StepID::kPlugin,
        setup::StepID::kConnected, setup::StepID::kRegisterClaude, setup::StepID::kRestartClaude}) {
    setup::Step step;
    for (const setup::Step& st : setup::Steps(setup::Groups(s))) {
      if (st.ID == id) step = st;
    }
    EXPECT_EQ(row(id).detail->isHidden(), step.Detail.empty()) << id;
    EXPECT_EQ(row(id).action->isHidden(), step.Action.empty()) << id;
    EXPECT_EQ(row(id).icon->accessibleName(), StepStateName(step.State)) << id;
  }
  // The OSC step names the input's switch as the README does.
  s.PluginInstalled = s.MA3Running = true;
  s.Ping = setup::PingState::kUnknown;
  tab->Render(s);
  EXPECT_THAT(row(setup::StepID::kOSC).detail->text().toStdString(),
              HasSubstr("add an input with Port 8000 and \"Receive Command\" on"));
  // The Advanced area starts closed and opens on demand.
  EXPECT_FALSE(tab->advancedButton("Open Plugin Folder")->isVisibleTo(tab));
  tab->advancedToggle()->click();
  EXPECT_TRUE(tab->advancedButton("Open Plugin Folder")->isVisibleTo(tab));
}

TEST_F(AppTest, ConsoleComingUpResetsAFailedTestAndTestsAgain) {
  home_.MakeLibrary();
  ASSERT_TRUE(
      setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), setup::DefaultSharedDir()));
  FakeConsole console(home_.shared(), FakeConsole::Silent, "");
  ScopedEnv port("MA3_OSC_PORT", console.port());
  App& app = start();
  ASSERT_TRUE(waitFor([&] { return app.visible(); }));
  settle();
  ASSERT_EQ(app.ping(), setup::PingState::kNoResponse);
  const int before = console.triggers();
  // The refresh that sees the console come up drops the old failure and starts a fresh test at
  // once; no check of the clock is needed.
  home_.SetMA3Running(true);
  app.RefreshStatus();
  ASSERT_TRUE(shown());
  ASSERT_TRUE(waitFor([&] { return console.triggers() > before; }));
  settle();
  EXPECT_EQ(console.triggers(), before + 1);
  EXPECT_EQ(app.ping(), setup::PingState::kNoResponse);
  EXPECT_EQ(row(setup::StepID::kOSC).icon->accessibleName(), "To do");
}

#ifdef TESSALY_MA3SIM_EXE
// The window and the tray know the console's state from the same 3-second check: with the window
// open, the simulator stopping turns the MA3 group from its check mark to blocked within one
// check; coming back, the same check starts a test that the window shows as running, and that
// ends with the check mark.
TEST_F(AppTest, WindowFollowsTheConsoleWithinOneCheck) {
  setUpEverything();
  auto sim = std::make_unique<Simulator>(TESSALY_MA3SIM_EXE, home_.home(), "500");
  ASSERT_FALSE(sim->port().empty()) << "the simulator did not start";
  std::optional<ScopedEnv> port;
  port.emplace("MA3_OSC_PORT", sim->port());
  App& app = start("/opt/tessaly/bin/tessaly", [](Options& o) { o.pingTimeoutMs = 4000; });
  ASSERT_FALSE(app.visible()) << "setup is complete";
  app.ShowSetup();
  settle();
  ASSERT_EQ(app.ping(), setup::PingState::kOK);
  const SetupTab::Section& ma3 = app.setupTab()->sections()[0];
  EXPECT_EQ(ma3.icon->accessibleName(), "Done");
  EXPECT_EQ(app.attention(), "");

  sim->Stop();
  home_.SetMA3Running(false);
  clock_.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(shown());
  EXPECT_EQ(app.attention(), "grandMA3 onPC not running");
  EXPECT_EQ(ma3.icon->accessibleName(), "Blocked");
  EXPECT_FALSE(ma3.steps->isHidden());
  for (setup::StepID id :
       {setup::StepID::kOSC, setup::StepID::kPlugin, setup::StepID::kConnected}) {
    EXPECT_EQ(row(id).icon->accessibleName(), "Blocked") << id;
    EXPECT_EQ(row(id).detail->text(), "Start grandMA3 onPC to continue.") << id;
  }
  EXPECT_FALSE(app.pinging()) << "nothing to test while the console is down";

  sim = std::make_unique<Simulator>(TESSALY_MA3SIM_EXE, home_.home(), "500");
  ASSERT_FALSE(sim->port().empty());
  port.reset();
  port.emplace("MA3_OSC_PORT", sim->port());
  home_.SetMA3Running(true);
  clock_.Advance(std::chrono::seconds(3));
  // The answer takes at least 500 ms: the check's render, which starts the test, comes first.
  ASSERT_TRUE(shown());
  EXPECT_TRUE(app.pinging());
  EXPECT_EQ(row(setup::StepID::kConnected).detail->text(), "Testing the connection to MA3…");
  EXPECT_EQ(row(setup::StepID::kConnected).action->text(), "Testing…");
  EXPECT_FALSE(row(setup::StepID::kConnected).action->isEnabled());
  settle();
  EXPECT_EQ(app.ping(), setup::PingState::kOK);
  EXPECT_EQ(ma3.icon->accessibleName(), "Done");
  EXPECT_TRUE(ma3.steps->isHidden());
  EXPECT_NE(row(setup::StepID::kConnected).detail->text(), "Testing the connection to MA3…");
  EXPECT_THAT(row(setup::StepID::kConnected).note->text().toStdString(),
              ::testing::EndsWith(": the plugin answered."));
}
#endif

// "Test connection" shows that it runs (busy button, the detail says so) and how it ended (a line
// with the time and the outcome that stays, so that the row does not jump).
TEST_F(AppTest, TestConnectionShowsThatItRunsAndHowItEnded) {
  setUpEverything();
  std::optional<FakeConsole> console;
  console.emplace(home_.shared(), FakeConsole::Silent, "");
  std::optional<ScopedEnv> port;
  port.emplace("MA3_OSC_PORT", console->port());
  App& app = start();
  app.ShowSetup();
  settle();
  const SetupTab::Row& r = row(setup::StepID::kConnected);
  ASSERT_EQ(r.action->text(), "Test connection");
  EXPECT_THAT(r.note->text().toStdString(),
              ::testing::MatchesRegex("Last test at [0-9][0-9]:[0-9][0-9]:[0-9][0-9] failed: "
                                      "read-back timed out after 300ms\\."));
  EXPECT_FALSE(r.note->isHidden());

  r.action->click();
  EXPECT_TRUE(app.pinging());
  EXPECT_EQ(r.action->text(), "Testing…");
  EXPECT_FALSE(r.action->isEnabled());
  EXPECT_EQ(r.detail->text(), "Testing the connection to MA3…");
  EXPECT_FALSE(r.note->isHidden()) << "the last outcome stays while the next test runs";
  settle();
  EXPECT_EQ(r.action->text(), "Test connection");
  EXPECT_TRUE(r.action->isEnabled());
  EXPECT_EQ(r.detail->text(),
            "No response from the plugin. Check the MA3 steps above, then test again.");

  console.emplace(home_.shared(), FakeConsole::Answer, fp());
  port.reset();
  port.emplace("MA3_OSC_PORT", console->port());
  r.action->click();
  settle();
  EXPECT_EQ(app.ping(), setup::PingState::kOK);
  EXPECT_THAT(r.note->text().toStdString(), ::testing::EndsWith(": the plugin answered."));
}

// Return in a confirmation takes the harmless way: nothing is removed or installed.
TEST_F(AppTest, ReturnInAConfirmationCancels) {
  setUpEverything();
  App& app = start();
  const std::string config = setup::testing::ReadText(home_.config());
  struct Case {
    const char* name;
    std::function<void()> ask;
    std::function<bool()> untouched;
  } cases[] = {
      {"remove from Claude Desktop", [&] { app.UnregisterClaude(); },
       [&] { return setup::testing::ReadText(home_.config()) == config; }},
      {"remove the plugin", [&] { app.RemovePlugin(); },
       [&] { return fs::exists(home_.plugins() + "/Tessaly.lua"); }},
      {"install an update",
       [&] {
         updater_.Offer("0.8.0");
         app.CheckForUpdates(false);
       },
       [&] { return updater_.applies() == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.ask();
    ASSERT_TRUE(waitFor([&] { return !dialogs().empty(); }));
    QMessageBox* box = dialogs().front();
    EXPECT_EQ(box->defaultButton() != nullptr ? box->defaultButton()->text().remove('&') : "",
              "Cancel");
    // The key goes where the user's would: to the widget that has the dialog's focus.
    QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    ASSERT_TRUE(waitFor([&] { return dialogs().empty(); }));
    settle();
    EXPECT_TRUE(c.untouched());
  }
  EXPECT_TRUE(setup::IsInstalled());
}

// "Restart Claude Desktop" is offered only where it can work: elsewhere the step says how to do
// it by hand, and the tray still asks for the restart.
TEST_F(AppTest, RestartIsOfferedOnlyWhereItWorks) {
#ifndef __APPLE__
  EXPECT_FALSE(kRestartsClaudeDesktop);
  EXPECT_FALSE(setup::RestartClaudeDesktop()) << "the flag says what this platform can do";
#endif
  EXPECT_EQ(Options{}.restartsClaude, kRestartsClaudeDesktop);
  setUpEverything();
  // Registered again after the server started: Claude Desktop needs a restart.
  ASSERT_TRUE(setup::WriteMCPMarker(setup::DefaultSharedDir(), "0.7.0",
                                    std::chrono::system_clock::now() - std::chrono::minutes(1)));
  ASSERT_TRUE(setup::RegisterClaude("/opt/tessaly/bin/tessaly", setup::DefaultSharedDir()));
  for (bool restarts : {true, false}) {
    SCOPED_TRACE(restarts ? "restarts" : "cannot restart");
    App& app =
        start("/opt/tessaly/bin/tessaly", [restarts](Options& o) { o.restartsClaude = restarts; });
    ASSERT_TRUE(waitFor([&] { return app.visible(); }));
    settle();
    const SetupTab::Row& r = row(setup::StepID::kRestartClaude);
    EXPECT_EQ(app.attention(), "Claude Desktop needs a restart");
    EXPECT_EQ(r.icon->accessibleName(), "To do");
    if (restarts) {
      EXPECT_EQ(r.detail->text(), "Claude Desktop needs a restart to load the Tessaly tools.");
      EXPECT_FALSE(r.action->isHidden());
      EXPECT_EQ(r.action->text(), "Restart Claude Desktop");
    } else {
      EXPECT_EQ(r.detail->text(),
                "Claude Desktop needs a restart to load the Tessaly tools. Quit Claude Desktop "
                "and open it again.");
      EXPECT_TRUE(r.action->isHidden());
    }
    app_.reset();
  }
}

// A button coming or going leaves the rows below where they were.
TEST_F(AppTest, RowsStayPutAsButtonsComeAndGo) {
  App& app = start();
  settle();
  SetupTab* tab = app.setupTab();
  auto yOf = [&](setup::StepID id) {
    for (int i = 0; i < 10; ++i) {  // layout requests travel up one level per round
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
    return row(id).container->mapTo(tab, QPoint(0, 0)).y();
  };
  setup::Snapshot withButton;
  withButton.MA3Installed = true;  // copy: a "Copy plugin" button and no detail
  setup::Snapshot without = withButton;
  without.PluginInstalled = true;  // copy done: no button and no detail
  // Once through both, so that the layout the window opened with has settled.
  tab->Render(without);
  yOf(setup::StepID::kOSC);
  tab->Render(withButton);
  ASSERT_FALSE(row(setup::StepID::kCopyPlugin).action->isHidden());
  const int y = yOf(setup::StepID::kOSC);
  tab->Render(without);
  ASSERT_TRUE(row(setup::StepID::kCopyPlugin).action->isHidden());
  ASSERT_TRUE(row(setup::StepID::kCopyPlugin).detail->isHidden());
  EXPECT_EQ(yOf(setup::StepID::kOSC), y);
}

TEST_F(AppTest, LogRowsKeepTheirColumnsAndFailuresStandOut) {
  home_.MakeLibrary();
  const std::string dir = home_.shared();
  fs::create_directories(dir);
  cmdlog::Entry ok;
  ok.Kind = "write";
  ok.Command = "Go+ Sequence 1";
  ok.Success = true;
  cmdlog::Entry failed;
  failed.Kind = "write";
  for (int i = 1; i <= 40; ++i) failed.Command += "Fixture " + std::to_string(i) + " + ";
  failed.Command += "Fixture 41 At 50";
  failed.Error = "refused: read-only mode";
  ASSERT_TRUE(cmdlog::Log(dir).Append(ok));
  ASSERT_TRUE(cmdlog::Log(dir).Append(failed));
  App& app = start();
  ASSERT_TRUE(waitFor([&] { return app.visible(); }));
  app.tabs()->setCurrentWidget(app.logTab());
  QListWidget* list = app.logTab()->list();
  ASSERT_EQ(list->count(), 2);
  const QColor error = *ThemeColor("error");
  EXPECT_EQ(list->item(0)->foreground().color(), error) << "the failed row, newest first";
  EXPECT_EQ(list->item(1)->foreground().style(), Qt::NoBrush);

  // The long row wraps; its wrapped lines leave the time, mark and kind columns empty.
  ASSERT_TRUE(waitFor([&] { return list->viewport()->isVisible(); }));
  QApplication::processEvents();
  const QImage img = list->viewport()->grab().toImage();
  const QRect r = list->visualItemRect(list->item(0));
  const QFontMetrics fm(list->font());
  ASSERT_GE(r.height(), 3 * fm.height()) << "wrapped";
  const int indent = fm.horizontalAdvance(QString::fromStdString(LogRowPrefix(failed)));
  const QColor background = img.pixelColor(r.left() + 1, r.top() + 1);
  EXPECT_NE(background,
            img.pixelColor(list->visualItemRect(list->item(1)).topLeft() + QPoint(1, 1)))
      << "the failed row's background is tinted";
  bool columnsEmpty = true, commandInk = false;
  for (int y = r.top() + 3 + fm.height(); y < r.bottom() - 3; ++y) {
    for (int x = r.left() + 3; x < r.left() + indent; ++x) {
      if (img.pixelColor(x, y) != background) columnsEmpty = false;
    }
    for (int x = r.left() + indent; x < r.right(); ++x) {
      if (img.pixelColor(x, y) != background) commandInk = true;
    }
  }
  EXPECT_TRUE(columnsEmpty);
  EXPECT_TRUE(commandInk);
  EXPECT_THAT(list->item(0)->text().toStdString(),
              ::testing::EndsWith(LogRowText(failed).substr(8)))
      << "copied whole";
}

// Buttons have room around their text, in the window and in dialogs.
TEST_F(AppTest, ButtonsHaveRoomAroundTheirText) {
  App& app = start();
  settle();
  app.setupTab()->advancedToggle()->click();
  app.UnregisterClaude();
  ASSERT_TRUE(waitFor([&] { return !dialogs().empty(); }));
  QApplication::processEvents();
  const QList<QPushButton*> buttons = app.window()->findChildren<QPushButton*>();
  ASSERT_GE(buttons.size(), 8);
  int checked = 0;
  for (QPushButton* b : buttons) {
    if (!b->isVisible() || b->text().isEmpty()) continue;
    ++checked;
    const QString text = QString(b->text()).remove('&');
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(text) + 2 * kButtonPadX)
        << text.toStdString();
    EXPECT_GE(b->height(), b->fontMetrics().height() + 2 * kButtonPadY) << text.toStdString();
  }
  EXPECT_GE(checked, 7) << "the step buttons, Advanced's and the dialog's";
}

TEST_F(AppTest, AppendedLogLineAppearsOnTopAndSurvivesTheTrimsReplacement) {
  home_.MakeLibrary();
  const std::string dir = home_.shared();
  fs::create_directories(dir);
  cmdlog::Entry first;
  first.Kind = "write";
  first.Command = "Go+ Sequence 1";
  first.Success = true;
  ASSERT_TRUE(cmdlog::Log(dir).Append(first));
  App& app = start();
  QListWidget* list = app.logTab()->list();
  ASSERT_EQ(list->count(), 1);
  EXPECT_TRUE(app.logTab()->watching());
  cmdlog::Entry second;
  second.Kind = "query";
  second.Command = "ping";
  second.Error = "timed out";
  ASSERT_TRUE(cmdlog::Log(dir).Append(second));
  ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
  EXPECT_THAT(list->item(0)->text().toStdString(), HasSubstr("✗  query  ping  — timed out"));
  EXPECT_THAT(list->item(1)->text().toStdString(), HasSubstr("✓  write  Go+ Sequence 1"));
  // A trim replaces the file by a rename; the watch goes on.
  std::ofstream(dir + "/commands.jsonl.tmp") << cmdlog::EncodeEntry(second) << "\n";
  fs::rename(dir + "/commands.jsonl.tmp", dir + "/commands.jsonl");
  ASSERT_TRUE(waitFor([&] { return list->count() == 1; }));
  ASSERT_TRUE(cmdlog::Log(dir).Append(first));
  ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
  EXPECT_THAT(list->item(0)->text().toStdString(), HasSubstr("Go+ Sequence 1"));
}

TEST_F(AppTest, LogViewFollowsTheSharedFolderRemovedAndMadeAgain) {
  home_.MakeLibrary();
  const std::string dir = home_.shared();
  fs::create_directories(dir);
  cmdlog::Entry entry;
  entry.Kind = "write";
  entry.Success = true;
  entry.Command = "Go+ Sequence 1";
  ASSERT_TRUE(cmdlog::Log(dir).Append(entry));
  App& app = start();
  ASSERT_TRUE(waitFor([&] { return app.visible(); }));
  settle();
  QListWidget* list = app.logTab()->list();
  ASSERT_EQ(list->count(), 1);
  ASSERT_TRUE(app.logTab()->watching());

  // Removed: the rows go with the log; made again: the next check watches the new folder. Its
  // inode number may be the old one's: on ext4 a removed folder's number is often reused.
  settle();  // no connection test in flight, whose request would make the folder again
  fs::remove_all(dir);
  clock_.Advance(std::chrono::seconds(3));
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(app.logTab()->watching());
  fs::create_directories(dir);
  entry.Command = "Go+ Sequence 2";
  ASSERT_TRUE(cmdlog::Log(dir).Append(entry));
  clock_.Advance(std::chrono::seconds(3));
  ASSERT_EQ(list->count(), 1);
  EXPECT_THAT(list->item(0)->text().toStdString(), HasSubstr("Go+ Sequence 2"));
  // Live again: an append shows without waiting for a check.
  entry.Command = "Go+ Sequence 3";
  ASSERT_TRUE(cmdlog::Log(dir).Append(entry));
  ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
  EXPECT_THAT(list->item(0)->text().toStdString(), HasSubstr("Go+ Sequence 3"));

  // Removed and made again between two checks: the old watch sees nothing of the new folder.
  settle();
  fs::remove_all(dir);
  fs::create_directories(dir);
  entry.Command = "Go+ Sequence 4";
  ASSERT_TRUE(cmdlog::Log(dir).Append(entry));
  clock_.Advance(std::chrono::seconds(3));
  ASSERT_EQ(list->count(), 1);
  entry.Command = "Go+ Sequence 5";
  ASSERT_TRUE(cmdlog::Log(dir).Append(entry));
  ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
  EXPECT_THAT(list->item(0)->text().toStdString(), HasSubstr("Go+ Sequence 5"));
}

TEST_F(AppTest, AboutTabShowsNameVersionTaglineAndTheCheckButton) {
  setUpEverything();
  App& app = start();
  tray_.Item("Open TessaLY")->trigger();
  AboutTab* about = app.aboutTab();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(app.tabs()->tabText(2), "About");
  std::vector<std::string> texts;
  for (QLabel* l : about->findChildren<QLabel*>()) {
    texts.push_back(l->text().toStdString() + (l->font().bold() ? " (bold)" : ""));
  }
  EXPECT_THAT(texts, ElementsAre("TessaLY v0.7.0 (bold)", "MA3 companion for AI Agents", ""));
  EXPECT_EQ(about->findChildren<QFrame*>().size() - about->findChildren<QLabel*>().size(), 1u)
      << "one separator";
  EXPECT_EQ(about->checkButton()->text(), "Check for Updates");
}

// One check and what it shows: the status line always; a dialog when interactive or when an
// update was found. Background checks come from the loop (first after 5 s), interactive ones
// from the tray's item (which opens the About tab) and the About tab's button.
TEST_F(AppTest, UpdateCheckOutcomes) {
  enum Via { Loop, TrayItem, Button };
  struct Case {
    const char* name;
    std::function<void(FakeUpdater&)> answer;
    Via via;
    std::string status;
    std::string dialog;  // "" for none
  };
  const std::string outside =
      "Version 0.8.0 is available, but auto-update only works from the installed app in "
      "/home/user/.local/share/tessaly.";
  const Case cases[] = {
      {"up to date, background", [](FakeUpdater& u) { u.UpToDate(); }, Loop,
       "You're up to date (v0.7.0).", ""},
      {"up to date, tray item", [](FakeUpdater& u) { u.UpToDate(); }, TrayItem,
       "You're up to date (v0.7.0).", "You're up to date (v0.7.0)."},
      {"failure, background", [](FakeUpdater& u) { u.FailCheck("fetch manifest: HTTP 404"); }, Loop,
       "Update check failed: fetch manifest: HTTP 404", ""},
      {"failure, button", [](FakeUpdater& u) { u.FailCheck("fetch manifest: HTTP 404"); }, Button,
       "Update check failed: fetch manifest: HTTP 404",
       "update check failed: fetch manifest: HTTP 404"},
      {"update outside the installed app, background",
       [](FakeUpdater& u) {
         u.Offer("0.8.0");
         u.SetBundled(false);
       },
       Loop, outside, outside},
      {"update in the installed app, background", [](FakeUpdater& u) { u.Offer("0.8.0"); }, Loop,
       "Version 0.8.0 is available (you have 0.7.0).",
       "Version 0.8.0 is available (you have 0.7.0). Install it and relaunch now?"},
  };
  setUpEverything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpdater updater;
    c.answer(updater);
    Options o;
    o.version = "0.7.0";
    o.lua = std::string(plugin::Script());
    o.selfPath = "/opt/tessaly/bin/tessaly";
    FakeClock clock;
    FakeTray tray;
    o.clock = &clock;
    o.tray = &tray;
    o.updater = &updater;
    o.pingTimeoutMs = 300;
    app_ = std::make_unique<App>(std::move(o));
    App& app = *app_;
    app.Start();
    ASSERT_TRUE(waitFor([&] { return app.started(); }));
    ASSERT_FALSE(app.visible());
    if (c.via == Loop) {
      clock.Advance(std::chrono::milliseconds(4999));
      QApplication::processEvents();
      EXPECT_EQ(updater.checks(), 0);
      clock.Advance(std::chrono::milliseconds(1));
    } else if (c.via == TrayItem) {
      tray.Item("Check for Updates")->trigger();
      EXPECT_EQ(app.tabs()->currentIndex(), 2);
    } else {
      app.ShowWindow();
      app.aboutTab()->checkButton()->click();
    }
    ASSERT_TRUE(waitFor([&] { return !app.updateStatus().isEmpty(); }));
    EXPECT_EQ(updater.running(), "0.7.0");
    EXPECT_EQ(app.updateStatus().toStdString(), c.status);
    if (app.aboutTab() != nullptr) {
      EXPECT_EQ(app.aboutTab()->statusLabel()->text().toStdString(), c.status);
    }
    if (c.dialog.empty()) {
      EXPECT_FALSE(app.visible());
      EXPECT_TRUE(dialogs().empty());
    } else {
      ASSERT_EQ(dialogs().size(), 1u);
      EXPECT_EQ(dialogText(), c.dialog);
      EXPECT_TRUE(app.visible());
    }
    if (c.dialog.ends_with("relaunch now?")) {
      EXPECT_EQ(dialogs()[0]->windowTitle(), "TessaLY Update");
    } else if (!c.dialog.empty()) {
      EXPECT_EQ(dialogs()[0]->windowTitle(), "TessaLY");
    }
    // The About tab, built later, shows the last outcome.
    app.ShowAbout();
    EXPECT_EQ(app.aboutTab()->statusLabel()->text().toStdString(), c.status);
    for (QMessageBox* b : dialogs()) b->close();
    app_.reset();
    EXPECT_EQ(updater.applies(), 0);
  }
}

TEST_F(AppTest, ConfirmedUpdateIsAppliedOnceThenTheAppQuits) {
  setUpEverything();
  updater_.Offer("0.8.0");
  App& app = start();
  app.CheckForUpdates(false);
  ASSERT_TRUE(waitFor([&] { return !dialogs().empty(); }));
  ASSERT_TRUE(answerDialog("Cancel"));  // declined: nothing happens
  QApplication::processEvents();
  EXPECT_FALSE(app.updateFlowOpen());
  EXPECT_EQ(updater_.applies(), 0);
  EXPECT_FALSE(app.quitRequested());

  app.CheckForUpdates(false);  // the next check asks again
  ASSERT_TRUE(waitFor([&] { return !dialogs().empty(); }));
  ASSERT_TRUE(answerDialog("Install"));
  ASSERT_TRUE(waitFor([&] { return app.quitRequested(); }));
  EXPECT_EQ(updater_.applies(), 1);
  EXPECT_EQ(updater_.appliedDetail(), "detail of 0.8.0");
}

TEST_F(AppTest, FailedInstallSaysWhyAndTheAppKeepsRunning) {
  setUpEverything();
  updater_.Offer("0.8.0");
  updater_.FailApply("verify archive: signature does not match");
  App& app = start();
  app.CheckForUpdates(true);
  ASSERT_TRUE(waitFor([&] { return !dialogs().empty(); }));
  ASSERT_TRUE(answerDialog("Install"));
  ASSERT_TRUE(waitFor(
      [&] { return dialogText() == "update failed: verify archive: signature does not match"; }));
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_FALSE(app.quitRequested());
  EXPECT_TRUE(app.updateFlowOpen());
  ASSERT_TRUE(answerDialog("OK"));
  EXPECT_FALSE(app.updateFlowOpen());
  // Still running: a later check is answered with a dialog again.
  updater_.UpToDate();
  app.CheckForUpdates(true);
  ASSERT_TRUE(waitFor([&] { return dialogText() == "You're up to date (v0.7.0)."; }));
  EXPECT_EQ(updater_.applies(), 1);
}

// One update flow at a time: while its dialog or its install is open, further checks (the loop,
// the tray item, the button) only set the status line.
TEST_F(AppTest, ChecksDuringAnOpenFlowOnlySetTheStatusLine) {
  setUpEverything();
  updater_.Offer("0.8.0");
  App& app = start();
  clock_.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(waitFor([&] { return dialogs().size() == 1; }));

  updater_.Offer("0.9.0");
  tray_.Item("Check for Updates")->trigger();
  app.aboutTab()->checkButton()->click();
  app.CheckForUpdates(false);
  ASSERT_TRUE(waitFor([&] { return updater_.checksDone() == 4; }));
  ASSERT_TRUE(waitFor([&] { return app.updateStatus().contains("0.9.0"); }));
  settle();
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogText(),
            "Version 0.8.0 is available (you have 0.7.0). Install it and relaunch now?");

  // During the install: still no second dialog and no second install.
  updater_.HoldInstalls();
  ASSERT_TRUE(answerDialog("Install"));
  ASSERT_TRUE(waitFor([&] { return updater_.applies() == 1; }));
  updater_.Offer("1.0.0");
  app.CheckForUpdates(true);
  app.CheckForUpdates(false);
  ASSERT_TRUE(waitFor([&] { return updater_.checksDone() == 6; }));
  ASSERT_TRUE(waitFor([&] { return app.updateStatus().contains("1.0.0"); }));
  settle();
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(app.updateFlowOpen());
  updater_.Release();
  ASSERT_TRUE(waitFor([&] { return app.quitRequested(); }));
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(updater_.applies(), 1);
  EXPECT_EQ(updater_.appliedDetail(), "detail of 0.8.0");
}

TEST_F(AppTest, UpdateResultsArrivingAfterQuitAreDropped) {
  setUpEverything();
  updater_.Offer("0.8.0");
  App& app = start();
  updater_.HoldChecks();
  app.CheckForUpdates(true);
  ASSERT_TRUE(waitFor([&] { return updater_.checks() == 1; }));
  app.Quit();
  updater_.Release();
  ASSERT_TRUE(waitFor([&] { return updater_.checksDone() == 1; }));
  // Nothing may follow; the bounded wait gives a late hand-over the time to show itself.
  EXPECT_FALSE(waitFor([&] { return !app.updateStatus().isEmpty() || !dialogs().empty(); }, 500));
  EXPECT_TRUE(app.updateStatus().isEmpty());
  EXPECT_TRUE(dialogs().empty());
  EXPECT_FALSE(app.visible());
}

#ifdef TESSALY_TEST_EXE
// The product's updater: the update roles run as a child of the application.
class ChildUpdaterTest : public AppTest {
 protected:
  App& startWith(Updater& updater) {
    Options o;
    o.version = std::string(update::RunningVersion());
    o.lua = std::string(plugin::Script());
    o.descriptor = std::string(plugin::Descriptor());
    o.selfPath = "/opt/tessaly/bin/tessaly";
    o.clock = &clock_;
    o.tray = &tray_;
    o.updater = &updater;
    o.pingTimeoutMs = 300;
    app_ = std::make_unique<App>(std::move(o));
    app_->Start();
    EXPECT_TRUE(waitFor([&] { return app_->started(); }));
    return *app_;
  }
};

// A child that fails in a way of its own: the About tab and the dialog say what happened to it,
// and the app keeps running.
TEST_F(ChildUpdaterTest, AboutTabShowsTheChildsFailure) {
  struct Case {
    const char* name;
    std::string script;
    std::string status;
  };
  const Case cases[] = {
      {"garbage", "echo 'not an answer'",
       "Update check failed: the update check gave an unreadable answer: not one JSON object"},
      {"killed", "kill -9 $$", "Update check failed: the update check was killed by signal 9"},
      {"exit status", "echo 'no libc for you' >&2; exit 127",
       "Update check failed: the update check failed (exit status 127): no libc for you"},
      {"its own failure",
       R"(echo '{"ok":false,"error":"manifest: HTTP 404","status":"x"}'; exit 1)",
       "Update check failed: manifest: HTTP 404"},
  };
  setUpEverything();
  core::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string child = dir / (std::string("child-") + c.name);
    core::testing::WriteText(child, "#!/bin/sh\n" + c.script + "\n");
    ASSERT_EQ(::chmod(child.c_str(), 0755), 0);
    auto updater = NewChildUpdater(child);
    App& app = startWith(*updater);
    app.ShowAbout();
    app.aboutTab()->checkButton()->click();
    ASSERT_TRUE(waitFor([&] { return !app.updateStatus().isEmpty(); }));
    EXPECT_EQ(app.aboutTab()->statusLabel()->text().toStdString(), c.status);
    ASSERT_TRUE(waitFor([&] { return !dialogs().empty(); }));
    EXPECT_EQ(dialogText(), "u" + c.status.substr(1));
    EXPECT_FALSE(app.quitRequested());
    for (QMessageBox* b : dialogs()) b->close();
    app_.reset();
  }
}

// The real adapter, running this build's tessaly against a loopback manifest server, shows what
// `tessaly --check-update` prints.
TEST_F(ChildUpdaterTest, ReportsWhatCheckUpdatePrints) {
  update::testing::TestHTTPServer server;
  const std::string asset = R"({"url":"http://127.0.0.1:1/t.zip","sha256":")" +
                            std::string(64, '0') + R"(","signature":"AAAA"})";
  server.Set("/newer.json", update::testing::Ok(R"({"version":"99.0.0","assets":{"linux-x86_64":)" +
                                                asset + "}}"));
  server.Set("/same.json",
             update::testing::Ok(R"({"version":")" + std::string(update::RunningVersion()) +
                                 R"(","assets":{"linux-x86_64":)" + asset + "}}"));
  server.Set("/gone.json", update::testing::Status(404, "no"));
  setUpEverything();
  struct Case {
    const char* path;
    const char* expect;  // a part of the status, so the case is the one meant
  };
  for (const Case c : {Case{"/newer.json", "Version 99.0.0 is available, but auto-update only"},
                       Case{"/same.json", "You're up to date"},
                       Case{"/gone.json", "Update check failed: manifest: HTTP 404"}}) {
    SCOPED_TRACE(c.path);
    ScopedEnv url("TESSALY_UPDATE_URL", server.URL(c.path));
    auto printed = core::RunProcess(TESSALY_TEST_EXE, {"--check-update"});
    ASSERT_TRUE(printed) << printed.error().Message();
    std::string line = printed->out;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    EXPECT_THAT(line, HasSubstr(c.expect));
    // One updater per App: an App's end stops its updater for good.
    auto updater = NewChildUpdater(TESSALY_TEST_EXE);
    App& app = startWith(*updater);
    app.CheckForUpdates(false);
    ASSERT_TRUE(waitFor([&] { return !app.updateStatus().isEmpty(); }));
    EXPECT_EQ(app.updateStatus().toStdString(), line);
    for (QMessageBox* b : dialogs()) b->close();
    app_.reset();
  }
  // The checks ran in the child: this process never loaded the updater's libraries.
  const std::string maps = core::testing::ReadText("/proc/self/maps");
  ASSERT_THAT(maps, HasSubstr("libQt6Core"));
  EXPECT_THAT(maps, ::testing::Not(HasSubstr("libcurl")));
  EXPECT_THAT(maps, ::testing::Not(HasSubstr("libarchive")));
}
#endif

TEST(LogRowText, UsesTheRecordedOffsetAndAppendsTheError) {
  cmdlog::Entry e;
  e.Kind = "write";
  e.Command = "Clear";
  e.Success = true;
  std::chrono::system_clock::time_point t;
  ASSERT_TRUE(core::ParseRFC3339("2025-01-31T23:30:05Z", &t));
  e.Time = t;
  e.UTCOffset = std::chrono::hours(2);
  EXPECT_EQ(LogRowText(e), "01:30:05  ✓  write  Clear");
  e.UTCOffset = -std::chrono::minutes(90);
  e.Success = false;
  e.Error = "OSC send failed";
  EXPECT_EQ(LogRowText(e), "22:00:05  ✗  write  Clear  — OSC send failed");
}

TEST(SingleInstance, LaterLaunchReachesTheRunningOneAndAStaleSocketIsReplaced) {
  core::testing::TempDir tmp;
  const std::string& dir = tmp.path();
  const std::string path = dir + "/tessaly-app-test";
  EXPECT_FALSE(AskRunningInstance(path));  // nobody listens
  {
    // A socket file left by an instance that ended without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  EXPECT_FALSE(AskRunningInstance(path));
  int shown = 0;
  {
    InstanceServer server;
    ASSERT_TRUE(server.Listen(path, [&] { ++shown; }));
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "reachable by other users";
    EXPECT_TRUE(AskRunningInstance(path));
    EXPECT_TRUE(AskRunningInstance(path));
    EXPECT_TRUE(waitFor([&] { return shown == 2; }));
  }
  EXPECT_FALSE(fs::exists(path));  // removed with the server
  EXPECT_FALSE(AskRunningInstance(path));
  // A path that does not fit a socket address is an error, not a crash.
  InstanceServer tooLong;
  EXPECT_FALSE(tooLong.Listen(dir + "/" + std::string(200, 'x'), [] {}));
}

TEST(PluginFingerprint, MatchesTheInstallersForTheShippedPluginAndOthers) {
  for (std::string_view lua : {plugin::Script(), std::string_view(), std::string_view("x")}) {
    EXPECT_EQ(PluginFingerprint(lua), setup::PluginFingerprint(lua)) << lua.substr(0, 20);
  }
  EXPECT_EQ(PluginFingerprint(""), "e3b0c442");  // SHA-256 of nothing
}

TEST(Theme, WarningIconOnlyChangesTheColours) {
  const QString svg = MenubarSvg();
  ASSERT_TRUE(svg.contains("#000000"));
  ASSERT_TRUE(svg.contains("\"#000\""));
  const QString warn = WarningSvg(svg);
  EXPECT_FALSE(warn.contains(QRegularExpression("#000(000)?\\b")));
  QString back = warn;
  back.replace("#c8641a", "#000");
  QString normal = svg;
  normal.replace("#000000", "#000");
  EXPECT_EQ(back, normal);
  // The glyph really draws: the warning icon has orange pixels, the recoloured one amber.
  const QImage img = RenderSvg(warn, 32, 2.0).toImage();
  EXPECT_EQ(img.width(), 64);
  bool orange = false;
  for (int y = 0; y < img.height() && !orange; ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.alpha() == 255 && c.red() == 0xc8 && c.green() == 0x64) orange = true;
    }
  }
  EXPECT_TRUE(orange);
  EXPECT_EQ(qApp->palette().color(QPalette::Highlight), QColor(245, 181, 61));
  EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor(20, 18, 16));
  EXPECT_EQ(ThemeColor("focus"), QColor(245, 181, 61, 31));
  EXPECT_FALSE(ThemeColor("shadow"));
}

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
  auto lum = [](const QColor& c) {
    auto ch = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Linux trays show the icon as drawn: on light and dark panels alike, a good part of it stands
// out from the panel (at least half as many pixels as the glyph itself covers).
TEST(Theme, TrayIconShowsOnLightAndDarkPanels) {
#ifndef __APPLE__
  EXPECT_FALSE(kTemplateTrayIcon) << "no Linux or Windows tray tints a template image";
#endif
  EXPECT_TRUE(TrayIcon(false, true).isMask()) << "the macOS menu bar tints the normal icon";
  const QImage glyph = RenderSvg(MenubarSvg(), 22, 1.0).toImage();
  int glyphPixels = 0;
  for (int y = 0; y < glyph.height(); ++y) {
    for (int x = 0; x < glyph.width(); ++x) glyphPixels += glyph.pixelColor(x, y).alpha() >= 128;
  }
  ASSERT_GT(glyphPixels, 40);
  for (bool warning : {false, true}) {
    const QImage icon = TrayIcon(warning, false).pixmap(QSize(22, 22), 1.0).toImage();
    ASSERT_EQ(icon.width(), 22);
    for (const char* panel : {"#ffffff", "#d9d9d9", "#3c3c3c", "#000000"}) {
      SCOPED_TRACE(std::string(warning ? "warning on " : "normal on ") + panel);
      QImage shown(icon.size(), QImage::Format_RGB32);
      shown.fill(QColor(panel));
      QPainter(&shown).drawImage(0, 0, icon);
      int standOut = 0;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          standOut += contrast(shown.pixelColor(x, y), QColor(panel)) >= 3.0;
        }
      }
      EXPECT_GE(standOut, glyphPixels / 2);
    }
  }
}

// Dialog icons are drawn in the theme's colours: amber for information and questions, the
// warning orange, the theme's error colour.
TEST(Theme, DialogIconsUseTheThemesColours) {
  struct Case {
    QMessageBox::Icon icon;
    QColor badge;
  } cases[] = {
      {QMessageBox::Information, *ThemeColor("primary")},
      {QMessageBox::Question, *ThemeColor("primary")},
      {QMessageBox::Warning, QColor(0xc8, 0x64, 0x1a)},
      {QMessageBox::Critical, *ThemeColor("error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    QMessageBox box(c.icon, "TessaLY", "text");
    const QImage img = box.iconPixmap().toImage();
    ASSERT_FALSE(img.isNull());
    // Opaque pixels lie between the mark's colour and the badge's (the edges blend the two).
    const QColor mark = *ThemeColor("foregroundOnPrimary");
    const double d[3] = {double(c.badge.red() - mark.red()), double(c.badge.green() - mark.green()),
                         double(c.badge.blue() - mark.blue())};
    int badge = 0, other = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor px = img.pixelColor(x, y);
        if (px.alpha() < 255) continue;
        if (px.rgb() == c.badge.rgb()) ++badge;
        const double p[3] = {double(px.red() - mark.red()), double(px.green() - mark.green()),
                             double(px.blue() - mark.blue())};
        const double t = std::clamp(
            (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]),
            0.0, 1.0);
        const double off = std::hypot(p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]);
        if (off > 24) ++other;
      }
    }
    EXPECT_GT(badge, img.width() * img.height() / 4);
    EXPECT_EQ(other, 0) << "a colour of neither the badge nor its mark";
  }
}

}  // namespace
}  // namespace tessaly::app

int main(int argc, char** argv) {
  // Offscreen unless told otherwise, also when ctest lists the tests.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tessaly::app::ApplyTheme(app);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
