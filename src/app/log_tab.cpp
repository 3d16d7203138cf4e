#include "app/log_tab.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/theme.h"
#include "core/files.h"
#include "paths/paths.h"
#include "readback/bridge.h"
#include "readback/watch.h"

namespace tessaly::app {

std::string LogRowPrefix(const cmdlog::Entry& e) {
  using namespace std::chrono;
  const auto local = floor<seconds>(e.Time.time_since_epoch() + e.UTCOffset);
  long long secs = local.count() % 86400;
  if (secs < 0) secs += 86400;
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60,
                secs % 60);
  std::string kind = e.Kind;
  if (kind.size() < 5) kind.append(5 - kind.size(), ' ');
  return std::string(clock) + "  " + (e.Success ? "✓" : "✗") + "  " + kind + "  ";
}

std::string LogRowText(const cmdlog::Entry& e) {
  std::string out = LogRowPrefix(e) + e.Command;
  if (!e.Error.empty()) out += "  — " + e.Error;
  return out;
}

namespace {

// The item's role holding the length of its row's prefix (LogRowPrefix) in UTF-16 units.
constexpr int kPrefixRole = Qt::UserRole + 1;
constexpr int kMargin = 3;

// Draws a row as its prefix and, beside it, the rest wrapped at word boundaries (anywhere in a
// word longer than the line), so that wrapped lines start under the command.
class logRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w != nullptr ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);  // background and selection
    const bool selected = opt.state & QStyle::State_Selected;
    QColor pen = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (!selected && index.data(Qt::ForegroundRole).canConvert<QBrush>()) {
      const QBrush b = index.data(Qt::ForegroundRole).value<QBrush>();
      if (b.style() != Qt::NoBrush) pen = b.color();
    }
    const QRect r = opt.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const int n = index.data(kPrefixRole).toInt();
    const int indent = opt.fontMetrics.horizontalAdvance(text.left(n));
    p->save();
    p->setFont(opt.font);
    p->setPen(pen);
    p->drawText(QRect(r.left(), r.top(), indent, opt.fontMetrics.height()),
                Qt::AlignLeft | Qt::AlignTop, text.left(n));
    QTextLayout layout(text.mid(n), opt.font);
    lay(layout, r.width() - indent);
    layout.draw(p, QPointF(r.left() + indent, r.top()));
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    int width = opt.rect.width();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget)) {
      width = view->viewport()->width();
    }
    const int n = index.data(kPrefixRole).toInt();
    const int indent = opt.fontMetrics.horizontalAdvance(opt.text.left(n));
    QTextLayout layout(opt.text.mid(n), opt.font);
    const qreal height = lay(layout, width - 2 * kMargin - indent);
    return QSize(width, std::max(qCeil(height), opt.fontMetrics.height()) + 2 * kMargin);
  }

 private:
  // Lays text out in lines of width (at least a few characters); answers the height.
  static qreal lay(QTextLayout& layout, int width) {
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(o);
    const qreal w = std::max(width, 40);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(w);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    return y;
  }
};

}  // namespace

LogTab::LogTab(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(QStringLiteral("Commands sent to grandMA3")));
  list_ = new QListWidget;
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setWordWrap(true);
  list_->setResizeMode(QListView::Adjust);  // rows are laid out again for a new width
  list_->setItemDelegate(new logRowDelegate(list_));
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
    const QColor failed = ThemeColor("error").value_or(Qt::red);
    QColor tint = failed;
    tint.setAlpha(40);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      auto* item = new QListWidgetItem(QString::fromStdString(LogRowText(*it)));
      item->setData(kPrefixRole, QString::fromStdString(LogRowPrefix(*it)).size());
      if (!it->Success) {
        item->setForeground(failed);
        item->setBackground(tint);
      }
      list_->addItem(item);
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
