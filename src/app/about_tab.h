// The About tab: the application's name and version in bold, its tagline, a separator, the
// status line of the last update check (empty until the first check ends) and the "Check for
// Updates" button. Interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace tessaly::app {

class AboutTab : public QWidget {
 public:
  // onCheck runs (on the interface thread) when the button is pressed.
  AboutTab(const std::string& version, std::function<void()> onCheck, QWidget* parent = nullptr);

  // Sets the status line.
  void Render(const QString& status);

  QLabel* statusLabel() const { return status_; }
  QPushButton* checkButton() const { return check_; }

 private:
  QLabel* status_ = nullptr;
  QPushButton* check_ = nullptr;
};

}  // namespace tessaly::app
