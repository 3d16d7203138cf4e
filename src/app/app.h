// The menu-bar application: the tray icon and its menu, the window with its Setup, Command Log
// and About tabs, the refresh loops and the setup actions.
//
// Start-up shows the tray icon first; the window is built the first time it is opened (by the
// user, by a dialog, or because setup needs the user), so an application whose setup is done
// starts with its icon only.
//
// Threads: an App lives on the interface thread and every member function is called there.
// Slow work (the setup snapshot with its process launches, connection tests, setup actions,
// update checks and installs) runs on the App's one worker pool; results come back through
// queued calls onto the interface thread, and are dropped once Quit has been called. The
// destructor waits for running workers.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform.h"
#include "app/ports.h"
#include "app/setup_tab.h"
#include "app/updater.h"
#include "setup/steps.h"

class QAction;
class QMenu;
class QAbstractButton;
class QMessageBox;
class QTabWidget;
class QWidget;

namespace tessaly::app {

class AboutTab;
class SetupTab;
class LogTab;
class Window;

struct Options {
  std::string version;
  std::string lua;             // the plugin's Lua text as shipped
  std::string descriptor;      // the plugin's XML descriptor
  std::string selfPath;        // this executable's resolved path; empty when unknown
  Clock* clock = nullptr;      // required; outlives the App
  Tray* tray = nullptr;        // required; outlives the App
  Updater* updater = nullptr;  // required; outlives the App
  int pingTimeoutMs = 4000;
  // Whether "Restart Claude Desktop" is offered (it works on macOS only).
  bool restartsClaude = kRestartsClaudeDesktop;
  // Opens a folder in the desktop's file manager (xdg-open on Linux, open on macOS).
  std::function<void(const std::string&)> openFolder;
};

// The application's state and behaviour (the `menu`).
class App : public QObject {
 public:
  explicit App(Options opts);
  ~App() override;

  // Shows the tray icon (normal icon, short menu) and starts the loops; the first snapshot is
  // then computed on a worker, and its result sets the tray's attention line and, when setup
  // needs the user, opens the window on the Setup tab.
  void Start();

  // Everything below is the interface thread's.
  void RefreshStatus();  // a fresh snapshot, computed on a worker, then render
  void ShowWindow();     // reload the log, reveal, focus, start a connection test
  void ShowSetup();
  void ShowAbout();
  void Reveal();  // builds the window if needed; visible, refresh, show
  void Quit();    // stops handing results over, then quits the application

  // Tests the connection on a worker. While any test runs the Setup tab says so; when one ends,
  // its outcome and time stay under the Connected step.
  void TestConnection();
  // Copies the plugin on a worker. A copy that finds no console library says so in a dialog
  // (the copy step's text already says it), so that a press never seems to do nothing.
  void InstallPlugin();
  void RegisterClaude();
  void RestartClaude();
  void UnregisterClaude();  // asks first; Return and Esc cancel
  void RemovePlugin();      // asks first; Return and Esc cancel
  void OpenPluginFolder();
  // Switches the read-only lock (safety/readonly_lock.h) on a worker, then refreshes; a failure
  // is shown in a dialog and the item goes back to what the file says.
  void SetReadOnly(bool on);

  // Checks for a newer release on a worker and shows the outcome: always on the About tab's
  // status line; in a dialog when interactive, or when an update was found. One update flow at a
  // time: while one of its dialogs or an install is open, later outcomes only set the status
  // line. Confirming the install runs Updater::Apply on a worker and quits on success.
  void CheckForUpdates(bool interactive);

  // Read access for tests and screenshots. The window and its parts are null until the window is
  // first opened.
  QWidget* window() const;
  QTabWidget* tabs() const { return tabs_; }
  QMenu* trayMenu() const { return trayMenu_.get(); }
  SetupTab* setupTab() const { return setup_; }
  LogTab* logTab() const { return log_; }
  AboutTab* aboutTab() const { return about_; }
  // The About tab's status line, also while the window is not built.
  const QString& updateStatus() const { return updateStatus_; }
  bool updateFlowOpen() const { return updateFlowOpen_; }
  bool quitRequested() const { return quitting_; }
  const std::string& attention() const { return attention_; }
  bool visible() const { return visible_; }
  bool pinging() const { return pingsRunning_ > 0; }
  bool started() const { return started_; }
  setup::PingState ping() const { return ping_; }
  bool pluginLoadStale() const { return pluginLoadStale_; }
  // The snapshot last rendered.
  const setup::Snapshot& lastSnapshot() const { return last_; }
  // The newest status refresh started (a number that grows), and whether a snapshot at least that
  // new is shown. A render alone says nothing: an older refresh still under way may be the one
  // that lands.
  long long refreshesStarted() const { return refreshSeq_; }
  bool refreshShown(long long seq) const { return renderedSeq_ >= seq; }

 private:
  struct computed;
  struct updateOutcome;
  void buildTray();
  void ensureWindow();
  // The plugin's fingerprint, computed once on first use; any thread.
  const std::string& pluginFP();
  void computeAsync(std::function<void(computed)> then);
  setup::Snapshot fill(setup::Snapshot s) const;
  void render(setup::Snapshot s);
  // Renders the Setup tab again from the last snapshot with the application's fields as they
  // are now (after a test started or ended), without waiting for a fresh snapshot.
  void renderSetup();
  TestView testView() const;
  void renderTray(const setup::Snapshot& s);
  void applyTray(const std::string& attention);
  // Sets the Read-only item's check from the lock file (read now).
  void syncReadOnly();
  void maybePollPing();
  // Runs work on the pool; done (if any) then runs on the interface thread unless quit.
  void background(std::function<void()> work);
  void post(std::function<void()> fn);
  // A window-modal message box on the window, deleted when closed, not yet opened.
  QMessageBox* dialog(int icon, const QString& title, const QString& text);
  void info(const QString& title, const QString& text);
  void error(const QString& text);
  void confirm(const QString& title, const QString& text, const QString& confirmLabel,
               std::function<void()> onConfirm);
  void showUpdateOutcome(const updateOutcome& out, bool interactive);
  // Opens box as the update flow's dialog; when it closes with `yes` pressed, onYes continues
  // the flow, otherwise the flow ends.
  void openUpdateDialog(QMessageBox* box, QAbstractButton* yes, std::function<void()> onYes);
  void installUpdate(const AvailableUpdate& update);

  Options opts_;
  std::once_flag pluginFPOnce_;
  std::string pluginFP_;
  QThreadPool pool_;
  bool quitting_ = false;
  bool started_ = false;

  std::unique_ptr<Window> window_;
  QTabWidget* tabs_ = nullptr;
  SetupTab* setup_ = nullptr;
  LogTab* log_ = nullptr;
  AboutTab* about_ = nullptr;
  std::unique_ptr<QMenu> trayMenu_;
  QAction* warnItem_ = nullptr;
  QAction* openItem_ = nullptr;
  QAction* updateItem_ = nullptr;
  QAction* quitItem_ = nullptr;
  QAction* readOnlyItem_ = nullptr;  // checkable; follows the lock file

  std::string attention_;
  bool ma3Running_ = false;
  setup::PingState ping_ = setup::PingState::kUnknown;
  bool pluginLoadStale_ = false;
  int pingsRunning_ = 0;  // connection tests under way
  // The last connection test to end: when, and how ("" when it answered, else why not).
  struct testOutcome {
    Time at{};
    bool answered = false;
    bool stale = false;
    std::string error;
  };
  std::optional<testOutcome> lastTest_;
  Time claudeRestartingUntil_{};
  std::string pluginWarning_;
  std::string claudeWarning_;
  bool visible_ = false;
  bool setupCompleted_ = false;  // as of the last snapshot
  long long refreshSeq_ = 0;     // the newest refresh started
  long long renderedSeq_ = 0;    // the newest refresh rendered
  setup::Snapshot last_;
  int renders_ = 0;
  QString updateStatus_;
  bool updateFlowOpen_ = false;
};

// The plugin's fingerprint: the first 8 lower-case hexadecimal digits of the SHA-256 of the Lua
// text, the value of setup::PluginFingerprint, computed with the toolkit's own hash so that
// the application never starts libcrypto (whose start-up alone keeps about 3 MB resident).
std::string PluginFingerprint(std::string_view lua);

// The menu-bar application's entry: returns the process exit status (1 when the desktop has no
// system tray, 0 on quit or when another instance was brought forward). version: what the
// application shows and compares updates with, the executable's own (module.h).
int Run(int argc, char** argv, std::string version);

}  // namespace tessaly::app
