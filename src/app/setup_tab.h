// The Setup tab: a line that says when read-only mode is on and why, then one section per
// checklist group (status icon and bold title over its step rows), each row with a state icon,
// bold title, wrapped detail and an optional action button; a finished group folds to its header.
// Below, the closed-at-first "Advanced" area with five repair and removal buttons. Built once;
// Render updates it from each snapshot. Interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "install/steps.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tessaly::app {

class App;

class SetupTab : public QWidget {
 public:
  struct Row {
    QWidget* container = nullptr;
    QLabel* icon = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QPushButton* action = nullptr;
  };
  struct Section {
    QWidget* container = nullptr;
    QLabel* icon = nullptr;
    QWidget* steps = nullptr;
    std::map<install::StepID, Row> rows;
  };

  explicit SetupTab(App* app, QWidget* parent = nullptr);
  void Render(const install::Snapshot& s);

  const std::vector<Section>& sections() const { return sections_; }
  const Row& row(install::StepID id) const;
  QToolButton* advancedToggle() const { return advancedToggle_; }
  QPushButton* advancedButton(const QString& label) const;
  // The line above the checklist that says why writes are refused; hidden when they are not.
  QLabel* readOnlyLine() const { return readOnly_; }

 private:
  std::vector<Section> sections_;
  QLabel* readOnly_ = nullptr;
  QToolButton* advancedToggle_ = nullptr;
  QWidget* advanced_ = nullptr;
  QPushButton* removePluginBtn_ = nullptr;
  QPushButton* unregisterBtn_ = nullptr;
};

}  // namespace tessaly::app
