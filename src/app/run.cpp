// The application's entry: theme, tray check, one instance per user, the App, the event loop.
#include <QApplication>
#include <QSystemTrayIcon>
#include <iostream>

#include "app/app.h"
#include "app/instance.h"
#include "app/platform.h"
#include "app/theme.h"
#include "core/env.h"
#include "core/executable.h"
#include "plugin/plugin.h"
#include "setup/claude.h"
#include "setup/process.h"

namespace tessaly::app {

int Run(int argc, char** argv, std::string version) {
  QApplication qapp(argc, argv);
  ApplyTheme(qapp);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::cerr << "TessaLY requires a desktop environment with system tray support\n";
    return 1;
  }
  // A second launch brings the first one's window forward and ends.
  const std::string socketPath = InstanceSocketPath();
  // Asked before the tray and the App are built, so a second launch shows no icon of its own.
  // False also covers a path too long to use, and startup then goes on.
  if (AskRunningInstance(socketPath)) return 0;
  // Closing the window must leave the application running in the tray; otherwise Qt would end the
  // event loop with it.
  QApplication::setQuitOnLastWindowClosed(false);

  // The clock, tray and updater are declared before app because its options hold plain pointers to
  // them: locals are destroyed in reverse order, so they outlive it.
  auto clock = NewSystemClock();
  auto tray = NewSystemTray();
  auto updater = NewUpdater();
  Options opts;
  opts.version = std::move(version);
  opts.lua = std::string(plugin::Script());
  opts.descriptor = std::string(plugin::Descriptor());
  if (auto self = core::ExecutablePath()) opts.selfPath = *self;
  opts.clock = clock.get();
  opts.tray = tray.get();
  opts.updater = updater.get();
  opts.openFolder = [](const std::string& dir) {
#ifdef __APPLE__
    (void)setup::StartDetached("open", {dir});
#else
    (void)setup::StartDetached("xdg-open", {dir});
#endif
  };
  App app(std::move(opts));
  // Declared after app, so it stops listening before the App its callback refers to is destroyed.
  InstanceServer instance;
  if (auto st = instance.Listen(socketPath, [&app] { app.ShowWindow(); }); !st) {
    std::cerr << "TessaLY: later launches cannot reach this one (non-fatal): "
              << st.error().Message() << "\n";
  }
  app.Start();
  keepOutOfDock();
  return qapp.exec();
}

}  // namespace tessaly::app
