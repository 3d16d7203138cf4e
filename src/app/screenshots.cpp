// Pictures of the application for people to look at (`./run screenshots`).
//
//   app_screenshots window DIR   the real window, offscreen, in a sandbox home folder with a fake
//                                clock, tray and console: setup-nothing.png, setup-copied-
//                                registered.png, setup-done.png, command-log.png, about.png.
//   app_screenshots grab FILE X Y W H
//                                a rectangle of the X11 screen (DISPLAY), for the tray menus as
//                                a real tray host shows them.
// Exit status 0 when every picture was written; otherwise 1 with the reason on standard error.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/app.h"
#include "app/app_test_support.h"
#include "app/theme.h"
#include "cmdlog/cmdlog.h"
#include "install/claude.h"
#include "install/install.h"
#include "install/settings.h"
#include "install/setup_test_support.h"
#include "plugin/plugin.h"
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

// One sandbox home folder, one application; prepare sets up the disk before the start.
class Scene {
 public:
  explicit Scene(bool answer) {
    if (answer) {
      console_ = std::make_unique<FakeConsole>(home_.shared(), FakeConsole::Answer,
                                               install::PluginFingerprint(plugin::Script()));
    } else {
      console_ = std::make_unique<FakeConsole>(home_.shared(), FakeConsole::Silent, "");
    }
    port_.emplace("MA3_OSC_PORT", console_->port());
  }
  ~Scene() { app_.reset(); }

  install::testing::SetupHome& home() { return home_; }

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
    const int n = app_->renders();
    app_->RefreshStatus();
    waitFor([&] { return app_->renders() > n; });
    return *app_;
  }

 private:
  install::testing::SetupHome home_;
  install::testing::ScopedEnv shared_{"MA3_SHARED_DIR", std::nullopt};
  std::optional<install::testing::ScopedEnv> port_;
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
    ok &= save(s.open(0).window()->grab(), dir + "/setup-nothing.png");
  }
  {
    Scene s(false);
    s.home().MakeLibrary();
    ok &= static_cast<bool>(install::InstallPlugin(plugin::Script(), plugin::Descriptor(),
                                                   install::DefaultSharedDir()));
    ok &= static_cast<bool>(install::RegisterClaude(kSelf, install::DefaultSharedDir()));
    ok &= save(s.open(0).window()->grab(), dir + "/setup-copied-registered.png");
  }
  {
    Scene s(true);
    s.home().MakeLibrary();
    s.home().SetMA3Running(true);
    const std::string shared = install::DefaultSharedDir();
    ok &= static_cast<bool>(install::InstallPlugin(plugin::Script(), plugin::Descriptor(), shared));
    ok &= static_cast<bool>(install::RegisterClaude(kSelf, shared));
    ok &= static_cast<bool>(install::WriteMCPMarker(
        shared, "0.7.0", std::chrono::system_clock::now() + std::chrono::seconds(1)));
    ok &= static_cast<bool>(install::MarkSetupCompleted());
    for (const cmdlog::Entry& e : {
             entry("query", "ping", "", 420),
             entry("write", "Store Sequence 1 Cue 1", "", 300),
             entry("write", "Go+ Sequence 1", "", 240),
             entry("query", "list_sequences", "", 200),
             entry("write", "Fixture 101 Thru 110 At 80", "", 120),
             entry("write", "Delete Sequence 1", "refused: destructive command", 90),
             entry("write", "Go+ Sequence 2", "", 30),
         }) {
      ok &= static_cast<bool>(cmdlog::Log(shared).Append(e));
    }
    App& app = s.open(0);
    ok &= save(app.window()->grab(), dir + "/setup-done.png");
    app.tabs()->setCurrentIndex(1);
    ok &= save(app.window()->grab(), dir + "/command-log.png");
    app.CheckForUpdates(false);  // up to date: the status line only
    ok &= waitFor([&] { return !app.updateStatus().isEmpty(); });
    app.tabs()->setCurrentIndex(2);
    ok &= save(app.window()->grab(), dir + "/about.png");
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
