// Pictures of the application for people to look at (`./run screenshots`).
//
//   app_screenshots window DIR   the real window, offscreen, in a sandbox home folder with a fake
//                                clock, tray and console: setup-nothing.png, copy-no-console.png
//                                (the dialog of a copy without the console), setup-copied-
//                                registered.png, setup-done.png, setup-console-stopped.png (one
//                                check after the console stopped), setup-testing.png and
//                                setup-test-failed.png (a test under way, and how it ended),
//                                confirm-remove.png (Cancel is the default), command-log.png,
//                                about.png.
//   app_screenshots grab FILE X Y W H
//                                a rectangle of the X11 screen (DISPLAY), for the tray menus as
//                                a real tray host shows them.
// Exit status 0 when every picture was written; otherwise 1 with the reason on standard error.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/app.h"
#include "app/app_test_support.h"
#include "app/setup_tab.h"
#include "app/theme.h"
#include "cmdlog/cmdlog.h"
#include "plugin/plugin.h"
#include "setup/claude.h"
#include "setup/install.h"
#include "setup/settings.h"
#include "setup/setup_test_support.h"
#include "version.h"

namespace tessaly::app {
namespace {

using testing::FakeClock;
using testing::FakeConsole;
using testing::FakeTray;
using testing::waitFor;

constexpr char kSelf[] = "/opt/tessaly/bin/tessaly";

bool save(const QPixmap& p, const std::string& path) {
  if (p.isNull() || !p.save(QString::fromStdString(path), "PNG")) {
    std::cerr << "app_screenshots: could not write " << path << "\n";
    return false;
  }
  std::cout << path << "\n";
  return true;
}

// Lets the layouts catch up with widgets just shown or hidden before a picture is taken.
void settleLayout() {
  for (int i = 0; i < 20; ++i) {
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The widget's picture once its layout has settled.
bool shot(QWidget* w, const std::string& path) {
  settleLayout();
  return save(w->grab(), path);
}

// One sandbox home folder, one application; prepare sets up the disk before the start.
class Scene {
 public:
  explicit Scene(bool answer) {
    if (answer) {
      console_ = std::make_unique<FakeConsole>(home_.shared(), FakeConsole::Answer,
                                               setup::PluginFingerprint(plugin::Script()));
    } else {
      console_ = std::make_unique<FakeConsole>(home_.shared(), FakeConsole::Silent, "");
    }
    port_.emplace("MA3_OSC_PORT", console_->port());
  }
  ~Scene() { app_.reset(); }

  setup::testing::SetupHome& home() { return home_; }
  FakeClock& clock() { return clock_; }
  // The console's library with the plugin copied, the console running, Claude Desktop registered
  // and its server started afterwards, setup recorded as completed; false when a step failed.
  bool setUpEverything() {
    home_.MakeLibrary();
    home_.SetMA3Running(true);
    const std::string shared = setup::DefaultSharedDir();
    return setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), shared) &&
           setup::RegisterClaude(kSelf, shared) &&
           setup::WriteMCPMarker(shared, "0.7.0",
                                 std::chrono::system_clock::now() + std::chrono::seconds(1)) &&
           setup::MarkSetupCompleted();
  }
  // The open message box on the window, null when none appears within 10 s.
  QMessageBox* dialog() {
    QMessageBox* found = nullptr;
    waitFor(
        [&] {
          for (QMessageBox* b : app_->window()->findChildren<QMessageBox*>()) {
            if (b->isVisible()) found = b;
          }
          return found != nullptr;
        },
        10000);
    return found;
  }

  // Starts the application, shows its window on tab, waits for the connection test and a
  // render after it.
  App& open(int tab) {
    Options o;
    o.version = tessaly::kVersion;
    o.lua = std::string(plugin::Script());
    o.descriptor = std::string(plugin::Descriptor());
    o.selfPath = kSelf;
    o.clock = &clock_;
    o.tray = &tray_;
    o.updater = &updater_;
    o.pingTimeoutMs = 300;
    o.openFolder = [](const std::string&) {};
    app_ = std::make_unique<App>(std::move(o));
    app_->Start();
    waitFor([&] { return app_->started(); });
    if (!app_->visible()) app_->ShowWindow();
    app_->tabs()->setCurrentIndex(tab);
    waitFor([&] { return !app_->pinging(); });
    app_->RefreshStatus();
    const long long seq = app_->refreshesStarted();
    waitFor([&] { return app_->refreshShown(seq); });
    return *app_;
  }

 private:
  setup::testing::SetupHome home_;
  setup::testing::ScopedEnv shared_{"MA3_SHARED_DIR", std::nullopt};
  std::optional<setup::testing::ScopedEnv> port_;
  std::unique_ptr<FakeConsole> console_;
  FakeClock clock_;
  FakeTray tray_;
  testing::FakeUpdater updater_;
  std::unique_ptr<App> app_;
};

cmdlog::Entry entry(std::string kind, std::string command, std::string error, int secondsAgo) {
  cmdlog::Entry e;
  e.Kind = std::move(kind);
  e.Command = std::move(command);
  e.Success = error.empty();
  e.Error = std::move(error);
  e.Time = std::chrono::system_clock::now() - std::chrono::seconds(secondsAgo);
  return e;
}

int windows(const std::string& dir) {
  std::filesystem::create_directories(dir);
  bool ok = true;
  {
    Scene s(false);
    App& app = s.open(0);
    ok &= shot(app.window(), dir + "/setup-nothing.png");
    app.setupTab()->row(setup::StepID::kCopyPlugin).action->click();
    QMessageBox* box = s.dialog();
    ok &= box != nullptr && shot(box, dir + "/copy-no-console.png");
    if (box != nullptr) box->close();
  }
  {
    Scene s(false);
    s.home().MakeLibrary();
    ok &= static_cast<bool>(
        setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), setup::DefaultSharedDir()));
    ok &= static_cast<bool>(setup::RegisterClaude(kSelf, setup::DefaultSharedDir()));
    ok &= shot(s.open(0).window(), dir + "/setup-copied-registered.png");
  }
  {
    Scene s(true);
    ok &= s.setUpEverything();
    const std::string shared = setup::DefaultSharedDir();
    for (const cmdlog::Entry& e : {
             entry("query", "ping", "", 420),
             entry("write", "Store Sequence 1 Cue 1", "", 300),
             entry("write", "Go+ Sequence 1", "", 240),
             entry("query", "list_sequences", "", 200),
             entry("write", "Fixture 101 Thru 110 At 80", "", 120),
             entry("write", "Delete Sequence 1", "refused: destructive command", 90),
             entry("write", "Go+ Sequence 2", "", 30),
             entry("write",
                   "Fixture 101 Thru 110 + Fixture 201 Thru 210 + Fixture 301 Thru 310 + "
                   "Fixture 401 Thru 410 + Group 12 At Preset 4.7 Fade 3",
                   "refused: read-only mode is on", 10),
         }) {
      ok &= static_cast<bool>(cmdlog::Log(shared).Append(e));
    }
    App& app = s.open(0);
    ok &= shot(app.window(), dir + "/setup-done.png");
    app.RemovePlugin();
    QMessageBox* box = s.dialog();
    ok &= box != nullptr && shot(box, dir + "/confirm-remove.png");
    if (box != nullptr) box->close();
    app.tabs()->setCurrentIndex(1);
    ok &= shot(app.window(), dir + "/command-log.png");
    app.CheckForUpdates(false);  // up to date: the status line only
    ok &= waitFor([&] { return !app.updateStatus().isEmpty(); });
    app.tabs()->setCurrentIndex(2);
    ok &= shot(app.window(), dir + "/about.png");
    // The console stops: one 3-second check later the window says so, as the tray does.
    app.tabs()->setCurrentIndex(0);
    s.home().SetMA3Running(false);
    s.clock().Advance(std::chrono::seconds(3));
    const long long seq = app.refreshesStarted();
    ok &= waitFor([&] { return app.refreshShown(seq); });
    ok &= shot(app.window(), dir + "/setup-console-stopped.png");
  }
  {
    // Everything set up, the console running but its plugin silent: a test under way, and how
    // the last one ended.
    Scene s(false);
    ok &= s.setUpEverything();
    App& app = s.open(0);
    ok &= shot(app.window(), dir + "/setup-test-failed.png");
    app.setupTab()->row(setup::StepID::kConnected).action->click();
    // At once: only texts change, and the test ends within 300 ms.
    ok &= save(app.window()->grab(), dir + "/setup-testing.png");
    waitFor([&] { return !app.pinging(); });
  }
  return ok ? 0 : 1;
}

// Waits until the rectangle shows a painted picture (more than one colour, the same in two grabs
// in a row, at most 10 s) and writes it.
int grab(const std::string& file, int x, int y, int w, int h) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::cerr << "app_screenshots: no screen\n";
    return 1;
  }
  QImage last;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    const QPixmap p = screen->grabWindow(0, x, y, w, h);
    const QImage img = p.toImage();
    const QRgb first = img.isNull() ? 0 : img.pixel(0, 0);
    bool painted = false;
    for (int row = 0; row < img.height() && !painted; ++row) {
      for (int col = 0; col < img.width(); ++col) {
        if (img.pixel(col, row) != first) {
          painted = true;
          break;
        }
      }
    }
    if (painted && img == last) return save(p, file) ? 0 : 1;
    last = img;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  std::cerr << "app_screenshots: the screen did not settle within 10 s\n";
  return 1;
}

}  // namespace
}  // namespace tessaly::app

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "window" && argc == 3) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tessaly::app::ApplyTheme(app);
    QApplication::setQuitOnLastWindowClosed(false);
    return tessaly::app::windows(argv[2]);
  }
  if (mode == "grab" && argc == 7) {
    QApplication app(argc, argv);
    return tessaly::app::grab(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]),
                              std::stoi(argv[6]));
  }
  std::cerr << "usage: app_screenshots window DIR | grab FILE X Y W H\n";
  return 2;
}
