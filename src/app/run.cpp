// The application's entry: theme, tray check, one instance per user, the App, the event loop.
#include <QApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSystemTrayIcon>
#include <iostream>

#include "app/app.h"
#include "app/theme.h"
#include "core/env.h"
#include "install/claude.h"
#include "install/process.h"
#include "plugin/plugin.h"
#include "version.h"

namespace tessaly::app {

void keepOutOfDock();  // dock_darwin.cpp; nothing elsewhere

namespace {

// One name per user and home folder, so sandboxes with their own HOME run their own instance.
QString instanceName() {
  const QByteArray key = QByteArray::fromStdString(core::Getenv("HOME")) + ":" +
                         QByteArray::number(static_cast<qulonglong>(::getuid()));
  return QStringLiteral("tessaly-app-") +
         QString::fromLatin1(
             QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

}  // namespace

int Run(int argc, char** argv) {
  QApplication qapp(argc, argv);
  ApplyTheme(qapp);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::cerr << "TessaLY requires a desktop environment with system tray support\n";
    return 1;
  }
  // A second launch brings the first one's window forward and ends.
  const QString name = instanceName();
  {
    QLocalSocket peer;
    peer.connectToServer(name);
    if (peer.waitForConnected(500)) {
      peer.write("show\n");
      peer.waitForBytesWritten(500);
      peer.disconnectFromServer();
      return 0;
    }
  }
  QLocalServer::removeServer(name);  // a stale socket of a crashed instance
  QLocalServer server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  server.listen(name);
  QApplication::setQuitOnLastWindowClosed(false);

  auto clock = NewSystemClock();
  auto tray = NewSystemTray();
  auto updater = NewUpdater();
  Options opts;
  opts.version = kVersion;
  opts.lua = std::string(plugin::Script());
  opts.descriptor = std::string(plugin::Descriptor());
  if (auto self = install::ExecutablePath()) opts.selfPath = *self;
  opts.clock = clock.get();
  opts.tray = tray.get();
  opts.updater = updater.get();
  opts.openFolder = [](const std::string& dir) {
#ifdef __APPLE__
    (void)install::StartDetached("open", {dir});
#else
    (void)install::StartDetached("xdg-open", {dir});
#endif
  };
  App app(std::move(opts));
  QObject::connect(&server, &QLocalServer::newConnection, &app, [&] {
    while (QLocalSocket* s = server.nextPendingConnection()) {
      QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      app.ShowWindow();
    }
  });
  app.Start();
  keepOutOfDock();
  return qapp.exec();
}

}  // namespace tessaly::app
