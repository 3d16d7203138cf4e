// A file-change notifier for one directory. Each platform supplies NewWatcher in its own file:
// watch_linux.cpp (inotify), watch_darwin.cpp (kqueue), watch_other.cpp (none available).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::readback {

// Reports changes to the files of one directory. Not copyable. Use from one owning thread:
// Add, then Start, then Close (Close may also come first); only the callback runs elsewhere.
class Watcher {
 public:
  // Called on the watcher's own reader thread with the file name (no directory part) of each
  // file that was written and closed, or moved into the directory (on macOS, of each write to a
  // file and of each file that appears). Must not call Close.
  using Callback = std::function<void(std::string_view name)>;

  virtual ~Watcher() = default;

  // Starts watching dir, which must exist. At most one directory per watcher. On failure the
  // watcher stays usable only for Close.
  virtual core::Status Add(const std::string& dir) = 0;

  // Starts the reader thread, which calls onEvent for each event of the watched directory and
  // drops the notifier's errors. Called at most once, after a successful Add.
  virtual void Start(Callback onEvent) = 0;

  // Stops watching and ends the reader thread; when it returns the callback is not running and
  // will not run again. Safe to call more than once; the destructor calls it too.
  virtual void Close() = 0;
};

// Creates the platform's notifier, or fails when the platform has none or it cannot be set up
// (for example, the process has reached its inotify instance limit).
core::Result<std::unique_ptr<Watcher>> NewWatcher();

}  // namespace tessaly::readback
