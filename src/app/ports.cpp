/*
 * Backs the clock and tray interfaces with QTimer and QSystemTrayIcon. Callbacks run from the Qt
 * event loop, so no loop fires until it is running, and the application object has to exist before
 * the tray is made.
 */
#include "app/ports.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/theme.h"

namespace tessaly::app {
namespace {

class systemClock : public Clock {
 public:
  Time Now() override { return std::chrono::system_clock::now(); }
  void Every(std::chrono::milliseconds first, std::chrono::milliseconds period,
             std::function<void()> fn) override {
    auto* timer = new QTimer(&owner_);
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, &owner_, fn);
    // The repeating timer starts only after the first call returns: with first 3 s and period 30
    // s, a quick fn runs at about 3, 33 and 63 s. The timer is also the context object, so
    // destroying the clock cancels a first call still pending.
    QTimer::singleShot(first, timer, [timer, fn] {
      fn();
      timer->start();
    });
  }

 private:
  QObject owner_;  // owns the timers
};

class systemTray : public Tray {
 public:
  void Show(QMenu* menu, std::function<void()> activated) override {
    icon_.setContextMenu(menu);
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                     [activated](QSystemTrayIcon::ActivationReason why) {
                       if (why == QSystemTrayIcon::Trigger) activated();
                     });
    icon_.show();
  }
  void SetIcon(bool warning) override {
    // Each variant is drawn once, when first needed.
    std::optional<QIcon>& icon = warning ? warning_ : normal_;
    if (!icon) icon = TrayIcon(warning);
    icon_.setIcon(*icon);
  }
  void SetToolTip(const QString& text) override { icon_.setToolTip(text); }

 private:
  QSystemTrayIcon icon_;
  std::optional<QIcon> normal_, warning_;
};

}  // namespace

std::unique_ptr<Clock> NewSystemClock() { return std::make_unique<systemClock>(); }
std::unique_ptr<Tray> NewSystemTray() { return std::make_unique<systemTray>(); }

}  // namespace tessaly::app
