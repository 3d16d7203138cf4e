// The application's outside world behind small interfaces, so that tests drive the real window
// with a fake clock (no test waits 3 s, 30 s or 45 s) and a tray they can read.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>
#include <chrono>
#include <functional>

namespace tessaly::app {

using Time = std::chrono::system_clock::time_point;

// The current time and the periodic loops. Used on the interface thread only; callbacks run
// there too.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() = 0;
  // Runs fn after `first`, then every `period`, for the life of the clock.
  virtual void Every(std::chrono::milliseconds first, std::chrono::milliseconds period,
                     std::function<void()> fn) = 0;
};

// The system-tray icon. Used on the interface thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon with menu as its context menu (the menu stays the caller's); activated runs
  // on a primary (left) click.
  virtual void Show(QMenu* menu, std::function<void()> activated) = 0;
  virtual void SetIcon(bool warning) = 0;
  virtual void SetToolTip(const QString& text) = 0;
};

// The real clock (system time, QTimer loops) and tray (QSystemTrayIcon).
std::unique_ptr<Clock> NewSystemClock();
std::unique_ptr<Tray> NewSystemTray();

}  // namespace tessaly::app
