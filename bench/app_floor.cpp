// The toolkit's floor for the application benchmark (bench/app-bench.sh): the least a Qt Widgets
// program does to show an icon with a menu in the system tray, and then idle. Exits 1 with a
// message when no tray exists.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <iostream>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::cerr << "tessaly_app_floor: no system tray\n";
    return 1;
  }
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.drawEllipse(3, 3, 16, 16);
  }
  QMenu menu;
  menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setContextMenu(&menu);
  tray.show();
  return app.exec();
}
