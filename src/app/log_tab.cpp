#include "app/log_tab.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>

#include "core/files.h"
#include "paths/paths.h"
#include "readback/bridge.h"
#include "readback/watch.h"

namespace tessaly::app {

std::string LogRowText(const cmdlog::Entry& e) {
  using namespace std::chrono;
  const auto local = floor<seconds>(e.Time.time_since_epoch() + e.UTCOffset);
  long long secs = local.count() % 86400;
  if (secs < 0) secs += 86400;
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60,
                secs % 60);
  std::string kind = e.Kind;
  if (kind.size() < 5) kind.append(5 - kind.size(), ' ');
  std::string out =
      std::string(clock) + "  " + (e.Success ? "✓" : "✗") + "  " + kind + "  " + e.Command;
  if (!e.Error.empty()) out += "  — " + e.Error;
  return out;
}

LogTab::LogTab(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(QStringLiteral("Commands sent to grandMA3")));
  list_ = new QListWidget;
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setWordWrap(true);
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  list_->setFont(mono);
  v->addWidget(list_, 1);
  Reload();
}

LogTab::~LogTab() {
  if (watcher_) watcher_->Close();  // no reload is posted after this
}

void LogTab::Reload() {
  // The folder the server writes its log to now: the shared folder, or the state folder while
  // the console's library is missing.
  core::Result<std::string> located = paths::CommandLogDir();
  const std::string dir = located ? *located : std::string();
  cmdlog::ReadResult r = located ? cmdlog::ReadAll(cmdlog::Path(dir)) : cmdlog::ReadResult{};
  if (!r.err) {
    entries_ = std::move(r.entries);
    list_->clear();
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      list_->addItem(QString::fromStdString(LogRowText(*it)));
    }
  }
  if (!watcher_ || watchedDir_ != dir) watch(dir);
}

void LogTab::watch(const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return;  // retried on the next reload
  auto w = readback::NewWatcher();
  if (!w) return;
  if (!(*w)->Add(dir)) {
    (*w)->Close();
    return;
  }
  if (watcher_) watcher_->Close();
  (*w)->Start([this](std::string_view name) {
    if (name.ends_with(cmdlog::FileName)) {
      QMetaObject::invokeMethod(
          this, [this] { Reload(); }, Qt::QueuedConnection);
    }
  });
  watcher_ = std::move(*w);
  watchedDir_ = dir;
}

}  // namespace tessaly::app
