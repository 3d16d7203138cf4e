// The Command Log tab: every entry of the shared directory's commands.jsonl, newest first, one
// selectable row each, reloaded live when the file changes. A row too long for the width wraps
// under its command, so time, mark and kind keep their columns; failed rows are drawn in the
// theme's error colour on a tint of it.
//
// The directory is watched only when it exists: nothing here creates a folder. When it is
// missing (the console not installed yet), each Reload tries the watch again. A watch follows the
// folder it was set on, so a folder removed, or removed and made again under the same name, needs
// a new one: KeepWatching notices both. The watched folder is held open. Interface thread only; the
// watcher's thread only posts reloads, and the destructor stops it.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "cmdlog/cmdlog.h"
#include "core/files.h"

class QListWidget;

namespace tessaly::readback {
class Watcher;
}

namespace tessaly::app {

// "%s  %s  %-5s  %s": the time of day in the entry's recorded zone offset, ✓ or ✗, the kind
// padded to 5, the command; then "  — " and the error when there is one.
std::string LogRowText(const cmdlog::Entry& e);

// The columns before the command: "%s  %s  %-5s  " of LogRowText.
std::string LogRowPrefix(const cmdlog::Entry& e);

class LogTab : public QWidget {
 public:
  explicit LogTab(QWidget* parent = nullptr);
  ~LogTab() override;

  // Reads the log again (a read error keeps the rows shown) and watches the folder if it exists
  // and is not watched yet: another folder than the watched one, or the same name now naming a
  // new folder. A watched folder that is gone is no longer watched.
  void Reload();

  // Reload when the log's folder is not the one watched (removed, made again, another folder,
  // or appeared); otherwise only looks the folder up. The application calls it every few seconds
  // while the window is shown.
  void KeepWatching();

  QListWidget* list() const { return list_; }
  bool watching() const { return watcher_ != nullptr; }

 private:
  void watch(const std::string& dir);
  // True when dir names the folder watched now.
  bool watchingFolder(const std::string& dir) const;

  QListWidget* list_ = nullptr;
  std::vector<cmdlog::Entry> entries_;
  std::unique_ptr<readback::Watcher> watcher_;
  std::string watchedDir_;
  // The watched folder, held open: its inode stays allocated, so a folder made again under the
  // same name cannot carry the same device and inode numbers.
  core::UniqueFd watchedFolder_;
};

}  // namespace tessaly::app
