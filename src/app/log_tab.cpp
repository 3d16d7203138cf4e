#include "app/log_tab.h"

#include <fcntl.h>
#include <sys/stat.h>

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

namespace {

// The folder the server writes its log to now: the shared folder, or the state folder while the
// console's library is missing; "" when it cannot be named.
std::string LogDir() {
  core::Result<std::string> located = paths::CommandLogDir();
  return located ? *located : std::string();
}

}  // namespace

void LogTab::Reload() {
  const std::string dir = LogDir();
  cmdlog::ReadResult r = dir.empty() ? cmdlog::ReadResult{} : cmdlog::ReadAll(cmdlog::Path(dir));
  if (!r.err) {
    entries_ = std::move(r.entries);
    list_->clear();
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      list_->addItem(QString::fromStdString(LogRowText(*it)));
    }
  }
  if (!watchingFolder(dir)) watch(dir);
}

void LogTab::KeepWatching() {
  const std::string dir = LogDir();
  if (watchingFolder(dir)) return;
  std::error_code ec;
  if (!watcher_ && !std::filesystem::is_directory(dir, ec)) return;  // nothing to watch yet
  Reload();
}

bool LogTab::watchingFolder(const std::string& dir) const {
  struct stat now, watched;
  return watcher_ && dir == watchedDir_ && ::stat(dir.c_str(), &now) == 0 &&
         ::fstat(watchedFolder_.get(), &watched) == 0 && now.st_dev == watched.st_dev &&
         now.st_ino == watched.st_ino;
}

void LogTab::watch(const std::string& dir) {
  // Opened before the watch is set: a folder replaced in between is noticed next time.
  core::UniqueFd folder(dir.empty() ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {  // retried on the next reload
    if (watcher_) watcher_->Close();
    watcher_.reset();
    watchedFolder_ = core::UniqueFd();
    watchedDir_.clear();
    return;
  }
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
  watchedFolder_ = std::move(folder);
}

}  // namespace tessaly::app
