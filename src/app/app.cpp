#include "app/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <iostream>

#include "app/about_tab.h"
#include "app/log_tab.h"
#include "app/setup_tab.h"
#include "app/theme.h"
#include "core/result.h"
#include "osc/osc.h"
#include "readback/bridge.h"
#include "safety/readonly_lock.h"
#include "setup/claude.h"
#include "setup/install.h"
#include "setup/settings.h"

namespace tessaly::app {

// The one window: closing (button, Esc, Ctrl+W) hides it.
class Window : public QWidget {
 public:
  explicit Window(std::function<void()> onHide) : onHide_(std::move(onHide)) {
    setWindowTitle(QStringLiteral("TessaLY"));
    for (QKeySequence key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
      auto* s = new QShortcut(key, this);
      connect(s, &QShortcut::activated, this, &QWidget::close);
    }
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    hide();
    onHide_();
  }

 private:
  std::function<void()> onHide_;
};

struct App::computed {
  setup::Snapshot snap;
  bool setupCompleted = false;
  long long seq = 0;
};

// What an update check found, as handed to the interface thread.
struct App::updateOutcome {
  std::string error;                      // the check failed; empty otherwise
  std::optional<AvailableUpdate> update;  // a newer release
  bool bundled = false;                   // running from the installed app (with an update)
  std::string location;                   // the installed app's folder (with an update)
};

namespace {
constexpr auto kRestartGrace = std::chrono::seconds(45);
}  // namespace

App::App(Options opts) : opts_(std::move(opts)) {
  // Enough for a long install, a connection test and a check at once, with room for a snapshot.
  pool_.setMaxThreadCount(4);
  // Idle workers end soon, so that an idle application keeps no threads of its own.
  pool_.setExpiryTimeout(2000);
}

App::~App() {
  quitting_ = true;
  // A check or install under way would hold up the workers' end (and so the quit) for as long
  // as the network lets it.
  if (opts_.updater) opts_.updater->Stop();
  pool_.waitForDone();
  // Results still queued to this object are discarded with it.
}

QWidget* App::window() const { return window_.get(); }

std::string PluginFingerprint(std::string_view lua) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(lua.data(), static_cast<qsizetype>(lua.size())), QCryptographicHash::Sha256);
  return digest.left(4).toHex().toStdString();
}

const std::string& App::pluginFP() {
  std::call_once(pluginFPOnce_, [this] { pluginFP_ = PluginFingerprint(opts_.lua); });
  return pluginFP_;
}

void App::background(std::function<void()> work) {
  pool_.start([work = std::move(work)] { work(); });
}

void App::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn)] {
        if (!quitting_) fn();
      },
      Qt::QueuedConnection);
}

void App::buildTray() {
  trayMenu_ = std::make_unique<QMenu>(QStringLiteral("TessaLY"));
  warnItem_ = new QAction(this);
  connect(warnItem_, &QAction::triggered, this, [this] { ShowSetup(); });
  openItem_ = new QAction(QStringLiteral("Open TessaLY"), this);
  connect(openItem_, &QAction::triggered, this, [this] { ShowWindow(); });
  updateItem_ = new QAction(QStringLiteral("Check for Updates"), this);
  connect(updateItem_, &QAction::triggered, this, [this] {
    ShowAbout();
    CheckForUpdates(true);
  });
  quitItem_ = new QAction(QStringLiteral("Quit TessaLY"), this);
  quitItem_->setMenuRole(QAction::QuitRole);
  connect(quitItem_, &QAction::triggered, this, [this] { Quit(); });
  readOnlyItem_ = new QAction(QStringLiteral("Read-only"), this);
  readOnlyItem_->setCheckable(true);
  readOnlyItem_->setToolTip(
      QStringLiteral("Every Tessaly server refuses writes while this is on (tessaly --read-only)"));
  connect(readOnlyItem_, &QAction::triggered, this, [this](bool checked) { SetReadOnly(checked); });
  // A change made on the command line shows whenever the menu opens, and at every refresh.
  connect(trayMenu_.get(), &QMenu::aboutToShow, this, [this] { syncReadOnly(); });
  syncReadOnly();
}

void App::ensureWindow() {
  if (window_) return;
  window_ = std::make_unique<Window>([this] { visible_ = false; });
  tabs_ = new QTabWidget;
  setup_ = new SetupTab(this, opts_.restartsClaude);
  log_ = new LogTab;
  about_ = new AboutTab(opts_.version, [this] { CheckForUpdates(true); });
  about_->Render(updateStatus_);
  tabs_->addTab(setup_, QStringLiteral("Setup"));
  tabs_->addTab(log_, QStringLiteral("Command Log"));
  tabs_->addTab(about_, QStringLiteral("About"));

  // The header: the glyph in the primary colour over the tab bar's free space, top right.
  auto* header = new QWidget;
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 8, 0);
  auto* glyph = new QLabel;
  glyph->setPixmap(SvgIcon(MenubarSvg(), 32, ThemeColor("primary")).pixmap(32, 32));
  glyph->setAccessibleName(QStringLiteral("TessaLY"));
  h->addWidget(glyph);
  tabs_->setCornerWidget(header, Qt::TopRightCorner);

  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs_);
  window_->resize(720, 560);
  if (renders_ > 0) setup_->Render(last_, testView());
}

void App::Start() {
  buildTray();
  applyTray(attention_);
  opts_.tray->Show(trayMenu_.get(), [this] { ShowWindow(); });
  // The first snapshot launches processes: it starts once the event loop runs, so that the icon
  // goes up first. Whichever snapshot is rendered first (the user may open the window before
  // this one is done) starts the application, see computeAsync.
  QTimer::singleShot(0, this, [this] { RefreshStatus(); });
  using std::chrono::seconds;
  opts_.clock->Every(seconds(3), seconds(3), [this] {
    if (!visible_ || !started_) return;
    RefreshStatus();
    maybePollPing();
    if (log_) log_->KeepWatching();
  });
  opts_.clock->Every(seconds(30), seconds(30), [this] {
    if (!visible_ && started_) RefreshStatus();
  });
  opts_.clock->Every(seconds(5), std::chrono::hours(6), [this] { CheckForUpdates(false); });
}

void App::computeAsync(std::function<void(computed)> then) {
  const long long seq = ++refreshSeq_;
  const std::string version = opts_.version, self = opts_.selfPath;
  background([this, seq, version, self, then = std::move(then)] {
    computed c;
    c.seq = seq;
    c.snap = setup::ComputeStatus(version, pluginFP());
    c.snap.CommandStale = setup::ClaudeCommandStale(self);
    c.setupCompleted = setup::SetupCompleted();
    post([this, c = std::move(c), then] {
      if (c.seq < renderedSeq_) return;  // a newer snapshot is already shown
      renderedSeq_ = c.seq;
      setupCompleted_ = c.setupCompleted;
      const bool first = !started_;
      started_ = true;
      then(c);
      // The first snapshot opens the window on the Setup tab when setup needs the user.
      if (first && setup::shouldShowWindow(last_, c.setupCompleted)) ShowSetup();
    });
  });
}

setup::Snapshot App::fill(setup::Snapshot s) const {
  s.Ping = ping_;
  s.PluginLoadStale = ping_ == setup::PingState::kOK && pluginLoadStale_;
  s.PluginWarning = pluginWarning_;
  s.ClaudeWarning = claudeWarning_;
  s.ClaudeRestarting = opts_.clock->Now() < claudeRestartingUntil_;
  return s;
}

void App::RefreshStatus() {
  computeAsync([this](computed c) { render(fill(c.snap)); });
}

void App::render(setup::Snapshot s) {
  // The console's process is the one truth about whether it runs, for the tray and the window
  // alike: a console that has just come up gets a fresh test instead of an old failure, and one
  // that has gone takes the last success with it.
  const bool cameUp = s.MA3Running && !ma3Running_ && s.Ping == setup::PingState::kNoResponse;
  const bool wentAway = !s.MA3Running && ma3Running_ && s.Ping == setup::PingState::kOK;
  if (cameUp || wentAway) {
    ping_ = setup::PingState::kUnknown;
    pluginLoadStale_ = false;
    s.Ping = setup::PingState::kUnknown;
    s.PluginLoadStale = false;
  }
  ma3Running_ = s.MA3Running;
  last_ = s;
  ++renders_;
  if (setup_) setup_->Render(s, testView());
  renderTray(s);
  // A running console without a result is tested now: the window's "Testing the connection"
  // always stands for a test under way.
  if (visible_ && pingsRunning_ == 0 && s.MA3Running && ping_ == setup::PingState::kUnknown) {
    TestConnection();
  }
}

void App::renderSetup() {
  if (!setup_ || renders_ == 0) return;
  setup::Snapshot s = fill(last_);
  s.MA3Running = ma3Running_;
  setup_->Render(s, testView());
}

TestView App::testView() const {
  TestView v;
  v.running = pingsRunning_ > 0;
  if (!lastTest_) return v;
  const QString at =
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(lastTest_->at.time_since_epoch())
              .count())
          .toString(QStringLiteral("HH:mm:ss"));
  v.outcome = "Last test at " + at.toStdString();
  if (lastTest_->answered) {
    v.outcome += lastTest_->stale ? ": an older plugin answered." : ": the plugin answered.";
    return v;
  }
  // The cause's first sentence: the checklist above already says what to check.
  std::string cause = lastTest_->error.substr(0, lastTest_->error.find(". "));
  while (!cause.empty() && cause.back() == '.') cause.pop_back();
  v.outcome += " failed: " + cause + ".";
  return v;
}

void App::renderTray(const setup::Snapshot& s) {
  readOnlyItem_->setChecked(s.ReadOnlyLock);
  const std::string line = setup::Attention(s);
  if (line == attention_) return;
  attention_ = line;
  applyTray(line);
}

void App::applyTray(const std::string& line) {
  trayMenu_->clear();  // the items are the App's children and survive this
  if (!line.empty()) {
    warnItem_->setText(QStringLiteral("⚠ ") + QString::fromStdString(line));
    trayMenu_->addAction(warnItem_);
    trayMenu_->addSeparator();
  }
  trayMenu_->addAction(openItem_);
  trayMenu_->addAction(readOnlyItem_);
  trayMenu_->addSeparator();
  trayMenu_->addAction(updateItem_);
  trayMenu_->addAction(quitItem_);
  opts_.tray->SetIcon(!line.empty());
  opts_.tray->SetToolTip(line.empty() ? QStringLiteral("TessaLY") : QString::fromStdString(line));
}

void App::syncReadOnly() { readOnlyItem_->setChecked(safety::ReadLock().on); }

void App::SetReadOnly(bool on) {
  readOnlyItem_->setChecked(on);
  background([this, on] {
    core::Status st = safety::SetReadOnlyLock(on);
    const std::string message = st ? std::string() : st.error().Message();
    post([this, on, message] {
      if (!message.empty()) {
        syncReadOnly();
        Reveal();
        error(QString::fromStdString(std::string("could not switch the read-only lock ") +
                                     (on ? "on" : "off") + ": " + message));
      }
      RefreshStatus();
    });
  });
}

void App::maybePollPing() {
  // Until setup has been completed once; afterwards while a running console has no good result
  // (it came back, or stopped answering), so the window finds it again without a press.
  if (!visible_ || pingsRunning_ > 0) return;
  if (!setupCompleted_ || (ma3Running_ && ping_ != setup::PingState::kOK)) TestConnection();
}

void App::Reveal() {
  ensureWindow();
  visible_ = true;
  RefreshStatus();
  window_->show();
}

void App::ShowWindow() {
  ensureWindow();
  log_->Reload();
  Reveal();
  window_->raise();
  window_->activateWindow();
  TestConnection();
}

void App::ShowSetup() {
  ensureWindow();
  tabs_->setCurrentWidget(setup_);
  ShowWindow();
}

void App::ShowAbout() {
  ensureWindow();
  tabs_->setCurrentWidget(about_);
  ShowWindow();
}

void App::Quit() {
  quitting_ = true;
  if (window_) window_->hide();
  // exit, not quit: quit first asks every visible window to close, and a refusal cancels it. The
  // window turns a close into a hide, and an open message box without a cancel button (an update
  // check's failure, say) refuses outright, so the user's Quit would do nothing.
  QApplication::exit(0);
}

// ---- Dialogs: window-modal message boxes opened without blocking, found by tests among the
// window's children. ----

QMessageBox* App::dialog(int icon, const QString& title, const QString& text) {
  ensureWindow();
  auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), title, text,
                              QMessageBox::NoButton, window_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  return box;
}

void App::info(const QString& title, const QString& text) {
  QMessageBox* box = dialog(QMessageBox::Information, title, text);
  box->addButton(QMessageBox::Ok);
  box->open();
}

void App::error(const QString& text) {
  QMessageBox* box = dialog(QMessageBox::Critical, QStringLiteral("TessaLY"), text);
  box->addButton(QMessageBox::Ok);
  box->open();
}

void App::confirm(const QString& title, const QString& text, const QString& confirmLabel,
                  std::function<void()> onConfirm) {
  QMessageBox* box = dialog(QMessageBox::Question, title, text);
  QPushButton* yes = box->addButton(confirmLabel, QMessageBox::AcceptRole);
  // Return and Esc take the harmless way: only a deliberate press of yes acts.
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::finished, this, [box, yes, onConfirm] {
    if (box->clickedButton() == yes) onConfirm();
  });
  box->open();
}

// ---- Setup actions. ----

void App::TestConnection() {
  ++pingsRunning_;
  renderSetup();
  const int timeout = opts_.pingTimeoutMs;
  background([this, timeout] {
    const std::string& fp = pluginFP();
    // The plugin answers into the shared directory, which installing it creates: when the
    // directory is missing nothing can answer, and the test must not create it.
    const std::string dir = readback::SharedDir();
    std::error_code ec;
    core::Result<readback::Response> r =
        std::filesystem::is_directory(dir, ec)
            ? [&] {
                auto bridge = readback::NewBridge(osc::NewSender(osc::LoadConfig()), readback::kDefaultTrigger);
                auto answer = bridge->Ask("ping", {}, timeout);
                bridge->Close();
                return answer;
              }()
            : core::Result<readback::Response>(core::Fail("shared directory " + dir + " is missing"));
    if (!r) {
      const bool running = setup::MA3Running();
      post([this, running, why = r.error().Message()] {
        ping_ = setup::PingState::kNoResponse;
        pluginLoadStale_ = false;
        ma3Running_ = running;
        --pingsRunning_;
        lastTest_ = testOutcome{opts_.clock->Now(), false, false, why};
        renderSetup();
        RefreshStatus();
      });
      return;
    }
    std::string answered;
    if (r->Data.is_object()) {
      if (auto it = r->Data.find("fingerprint"); it != r->Data.end() && it->is_string()) {
        answered = it->get<std::string>();
      }
    }
    const bool stale = !fp.empty() && fp != answered;
    if (auto st = setup::MarkSetupCompleted(); !st) {
      std::cerr << "[TessaLY] could not record setup completion: " << st.error().Message() << "\n";
    }
    post([this, stale] {
      ping_ = setup::PingState::kOK;
      pluginLoadStale_ = stale;
      --pingsRunning_;
      lastTest_ = testOutcome{opts_.clock->Now(), true, stale, {}};
      renderSetup();
      RefreshStatus();
    });
  });
}

void App::InstallPlugin() {
  const std::string lua = opts_.lua, xml = opts_.descriptor;
  background([this, lua, xml] {
    core::Status st = setup::InstallPlugin(lua, xml, setup::DefaultSharedDir());
    const bool noConsole = !st && core::Is(st.error(), setup::ErrPluginDirNotFound);
    std::string warning;
    if (!st && !noConsole) warning = "Copying the plugin failed: " + st.error().Message();
    post([this, warning, noConsole] {
      pluginWarning_ = warning;
      RefreshStatus();
      if (noConsole) {
        Reveal();
        info(QStringLiteral("TessaLY"),
             QString::fromStdString("Nothing was copied: grandMA3 onPC's library was not found "
                                    "(looked in " +
                                    setup::LibraryCandidatesText() +
                                    "). Install grandMA3 onPC and start it once, then copy the "
                                    "plugin again."));
      }
    });
  });
}

void App::RegisterClaude() {
  const std::string self = opts_.selfPath;
  background([this, self] {
    std::string warning, overrode;
    if (self.empty()) {
      warning = "Registration failed: could not determine TessaLY's own path.";
    } else if (auto st = setup::RegisterClaude(self, setup::DefaultSharedDir()); !st) {
      warning = "Registration failed: " + st.error().Message();
    } else if (!st->empty()) {
      // Values of the user's that the entry no longer holds are named, never lost unsaid.
      overrode = setup::RegisteredMessage(*st);
    }
    post([this, warning, overrode] {
      claudeWarning_ = warning;
      RefreshStatus();
      if (!overrode.empty()) info(QStringLiteral("TessaLY"), QString::fromStdString(overrode));
    });
  });
}

void App::RestartClaude() {
  claudeRestartingUntil_ = opts_.clock->Now() + kRestartGrace;
  RefreshStatus();
  background([this] {
    core::Status st = setup::RestartClaudeDesktop();
    if (st) return;
    const std::string message = st.error().Message();
    post([this, message] {
      claudeRestartingUntil_ = Time{};
      RefreshStatus();
      Reveal();
      error(QString::fromStdString("could not restart Claude Desktop: " + message +
                                   " — quit and reopen it yourself to finish setup"));
    });
  });
}

void App::UnregisterClaude() {
  Reveal();
  confirm(
      QStringLiteral("Remove From Claude Desktop"),
      QStringLiteral("Remove TessaLY from Claude Desktop's MCP config? Claude Desktop keeps the "
                     "tools until you restart it, and the setup checklist will offer to "
                     "register again."),
      QStringLiteral("Remove"), [this] {
        background([this] {
          core::Result<bool> r = setup::UnregisterClaude();
          const std::string message = r ? std::string() : r.error().Message();
          post([this, ok = bool(r), message] {
            if (!ok) {
              error(QString::fromStdString("could not remove TessaLY from Claude Desktop: " +
                                           message));
              return;
            }
            claudeWarning_.clear();
            RefreshStatus();
            info(QStringLiteral("TessaLY"),
                 QStringLiteral("TessaLY is no longer in Claude Desktop's config. Restart "
                                "Claude Desktop for it to drop the tools."));
          });
        });
      });
}

void App::RemovePlugin() {
  Reveal();
  confirm(
      QStringLiteral("Remove Plugin From MA3"),
      QStringLiteral("Delete Tessaly.lua and Tessaly.xml from MA3's plugin folder? Your exports "
                     "are kept, and MA3 keeps any Tessaly plugin already loaded until you "
                     "delete it in the console."),
      QStringLiteral("Remove"), [this] {
        background([this] {
          core::Status st = setup::RemovePlugin();
          const bool notFound = !st && core::Is(st.error(), setup::ErrPluginDirNotFound);
          const std::string message = st ? std::string() : st.error().Message();
          post([this, ok = bool(st), notFound, message] {
            if (notFound) {
              info(QStringLiteral("TessaLY"),
                   QStringLiteral("MA3 plugin directory not found — there is nothing to "
                                  "remove. Is MA3 onPC installed?"));
            } else if (!ok) {
              error(QString::fromStdString("could not remove the plugin: " + message));
            } else {
              pluginWarning_.clear();
              RefreshStatus();
              info(QStringLiteral("TessaLY"),
                   QStringLiteral("The Tessaly plugin files are gone from MA3. Delete the "
                                  "Tessaly plugin in the console to finish removing it."));
            }
          });
        });
      });
}

void App::OpenPluginFolder() {
  core::Result<std::string> dir = setup::MA3PluginDir();
  if (!dir) {
    Reveal();
    info(QStringLiteral("TessaLY"),
         QStringLiteral("MA3 plugin directory not found. Is MA3 onPC installed?"));
    return;
  }
  if (opts_.openFolder) opts_.openFolder(*dir);
}

// ---- Updates. ----

void App::CheckForUpdates(bool interactive) {
  Updater* updater = opts_.updater;
  const std::string version = opts_.version;
  background([this, updater, version, interactive] {
    updateOutcome out;
    core::Result<std::optional<AvailableUpdate>> r = updater->Check(version);
    if (!r) {
      out.error = r.error().Message();
    } else if (*r) {
      out.update = std::move(**r);
      out.bundled = updater->IsBundled();
      if (!out.bundled) out.location = updater->InstallLocation();
    }
    post([this, out = std::move(out), interactive] { showUpdateOutcome(out, interactive); });
  });
}

void App::showUpdateOutcome(const updateOutcome& out, bool interactive) {
  const QString version = QString::fromStdString(opts_.version);
  QString status;
  if (!out.error.empty()) {
    status = QStringLiteral("Update check failed: ") + QString::fromStdString(out.error);
  } else if (!out.update) {
    status = QStringLiteral("You're up to date (v%1).").arg(version);
  } else if (!out.bundled) {
    status =
        QStringLiteral(
            "Version %1 is available, but auto-update only works from the installed app "
            "in %2.")
            .arg(QString::fromStdString(out.update->version), QString::fromStdString(out.location));
  } else {
    status = QStringLiteral("Version %1 is available (you have %2).")
                 .arg(QString::fromStdString(out.update->version), version);
  }
  updateStatus_ = status;
  if (about_) about_->Render(status);

  // Without an update only an interactive check speaks up; an open flow is never stacked on.
  if (updateFlowOpen_ || (!out.update && !interactive)) return;
  Reveal();
  if (!out.error.empty()) {
    openUpdateDialog(
        dialog(QMessageBox::Critical, QStringLiteral("TessaLY"),
               QStringLiteral("update check failed: ") + QString::fromStdString(out.error)),
        nullptr, {});
  } else if (!out.update || !out.bundled) {
    openUpdateDialog(dialog(QMessageBox::Information, QStringLiteral("TessaLY"), status), nullptr,
                     {});
  } else {
    QMessageBox* box =
        dialog(QMessageBox::Question, QStringLiteral("TessaLY Update"),
               QStringLiteral("Version %1 is available (you have %2). Install it and relaunch now?")
                   .arg(QString::fromStdString(out.update->version), version));
    QPushButton* yes = box->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    // A background check may open this while the user types: Return must not install.
    QPushButton* later = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(later);
    box->setEscapeButton(later);
    openUpdateDialog(box, yes, [this, update = *out.update] { installUpdate(update); });
  }
}

void App::openUpdateDialog(QMessageBox* box, QAbstractButton* yes, std::function<void()> onYes) {
  if (yes == nullptr) box->addButton(QMessageBox::Ok);
  updateFlowOpen_ = true;
  connect(box, &QMessageBox::finished, this, [this, box, yes, onYes] {
    if (yes != nullptr && box->clickedButton() == yes) {
      onYes();  // the flow goes on
      return;
    }
    updateFlowOpen_ = false;
  });
  box->open();
}

void App::installUpdate(const AvailableUpdate& update) {
  Updater* updater = opts_.updater;
  background([this, updater, update] {
    core::Status st = updater->Apply(update);
    const std::string message = st ? std::string() : st.error().Message();
    post([this, ok = bool(st), message] {
      if (ok) {
        Quit();  // the swap waits for this process to end
        return;
      }
      Reveal();
      openUpdateDialog(dialog(QMessageBox::Critical, QStringLiteral("TessaLY"),
                              QStringLiteral("update failed: ") + QString::fromStdString(message)),
                       nullptr, {});
    });
  });
}

}  // namespace tessaly::app
