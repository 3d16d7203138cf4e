/*
 * Lays out fixed labels and a button once, after which only the status text changes, through
 * Render, while presses go to the caller's callback.
 */
#include "app/about_tab.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaly::app {

AboutTab::AboutTab(const std::string& version, std::function<void()> onCheck, QWidget* parent)
    : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  auto* name = new QLabel(QStringLiteral("TessaLY v%1").arg(QString::fromStdString(version)));
  // font() gives a copy, so the bold version must be set back.
  QFont f = name->font();
  f.setBold(true);
  name->setFont(f);
  // The layout belongs to this widget, so whatever is added becomes its child and is deleted with
  // it.
  v->addWidget(name);
  v->addWidget(new QLabel(QStringLiteral("MA3 companion for AI Agents")));
  auto* sep = new QFrame;
  sep->setFrameShape(QFrame::HLine);
  v->addWidget(sep);
  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(status_);
  check_ = new QPushButton(QStringLiteral("Check for Updates"));
  // onCheck is called unchecked, so it must not be empty; the connection ends with this tab.
  connect(check_, &QPushButton::clicked, this, [onCheck = std::move(onCheck)] { onCheck(); });
  v->addWidget(check_, 0, Qt::AlignLeft);
  // Takes up spare height, keeping the rows at the top.
  v->addStretch(1);
}

void AboutTab::Render(const QString& status) { status_->setText(status); }

}  // namespace tessaly::app
