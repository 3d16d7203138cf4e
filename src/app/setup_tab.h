// The Setup tab: a line that says when read-only mode is on and why, then one section per
// checklist group (status icon and bold title over its step rows), each row with a state icon,
// bold title, wrapped detail and an optional action button; a finished group folds to its header.
// Below, the closed-at-first "Advanced" area with five repair and removal buttons. Built once;
// Render updates it from each snapshot. Interface thread only.
//
// A row keeps its first line as tall as a button whether or not it shows one, so rows below do
// not move as buttons come and go.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/steps.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tessaly::app {

class App;

// The connection tests as the Setup tab shows them beside the snapshot.
struct TestView {
  bool running = false;  // a test is under way: the Connected step's button says so, disabled
  std::string outcome;   // how the last test ended, shown under the Connected step; "" before one
};

class SetupTab : public QWidget {
 public:
  struct Row {
    QWidget* container = nullptr;
    QLabel* icon = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QLabel* note = nullptr;  // a second, dimmer line (the last test's outcome); hidden when empty
    QPushButton* action = nullptr;
  };
  struct Section {
    QWidget* container = nullptr;
    QLabel* icon = nullptr;
    QWidget* steps = nullptr;
    std::map<setup::StepID, Row> rows;
  };

  // restartsClaude: the platform can restart Claude Desktop (kRestartsClaudeDesktop). Where it
  // cannot, the restart step offers no button and tells the user to quit and reopen it.
  SetupTab(App* app, bool restartsClaude, QWidget* parent = nullptr);
  void Render(const setup::Snapshot& s, const TestView& test = {});

  const std::vector<Section>& sections() const { return sections_; }
  const Row& row(setup::StepID id) const;
  QToolButton* advancedToggle() const { return advancedToggle_; }
  QPushButton* advancedButton(const QString& label) const;
  // The line above the checklist that says why writes are refused; hidden when they are not.
  QLabel* readOnlyLine() const { return readOnly_; }

 private:
  bool restartsClaude_ = false;
  std::vector<Section> sections_;
  QLabel* readOnly_ = nullptr;
  QToolButton* advancedToggle_ = nullptr;
  QWidget* advanced_ = nullptr;
  QPushButton* removePluginBtn_ = nullptr;
  QPushButton* unregisterBtn_ = nullptr;
};

}  // namespace tessaly::app
