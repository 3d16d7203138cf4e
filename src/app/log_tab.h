// The Command Log tab: every entry of the shared directory's commands.jsonl, newest first, one
// selectable row each, reloaded live when the file changes.
//
// The directory is watched only when it exists: nothing here creates a folder. When it is
// missing (the console not installed yet), each Reload tries the watch again. Interface thread
// only; the watcher's thread only posts reloads, and the destructor stops it.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "cmdlog/cmdlog.h"

class QListWidget;

namespace tessaly::readback {
class Watcher;
}

namespace tessaly::app {

// "%s  %s  %-5s  %s": the time of day in the entry's recorded zone offset, ✓ or ✗, the kind
// padded to 5, the command; then "  — " and the error when there is one.
std::string LogRowText(const cmdlog::Entry& e);

class LogTab : public QWidget {
 public:
  explicit LogTab(QWidget* parent = nullptr);
  ~LogTab() override;

  // Reads the log again (a read error keeps the rows shown) and watches the folder if it is not
  // watched yet and exists.
  void Reload();

  QListWidget* list() const { return list_; }
  bool watching() const { return watcher_ != nullptr; }

 private:
  void watch(const std::string& dir);

  QListWidget* list_ = nullptr;
  std::vector<cmdlog::Entry> entries_;
  std::unique_ptr<readback::Watcher> watcher_;
  std::string watchedDir_;
};

}  // namespace tessaly::app
