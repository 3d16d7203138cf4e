// The self-updater as the application sees it: a small port, so that the About tab and the
// update flow run against a fake in tests and against the real updater in the product.
#pragma once

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace tessaly::app {

// A newer release that Check found. `detail` is the updater's own record of it (where to
// download it, its digest and signature), handed back unchanged to Apply.
struct AvailableUpdate {
  std::string version;
  std::any detail;
};

// Every call blocks (network, disk, process launches): the application calls them on a worker
// thread, never on the interface thread. Implementations may be called from several workers at
// once.
class Updater {
 public:
  virtual ~Updater() = default;
  // The newest release if it is newer than runningVersion, nullopt when up to date; an error when
  // the manifest cannot be fetched or read.
  virtual core::Result<std::optional<AvailableUpdate>> Check(const std::string& runningVersion) = 0;
  // Whether this executable runs from the installed app, the only place an update can replace.
  virtual bool IsBundled() = 0;
  // Where the installed app lives, as shown to people ("/Applications" on macOS).
  virtual std::string InstallLocation() = 0;
  // Downloads, verifies and stages the update and starts the swap that waits for this process to
  // end. On success the caller quits promptly; on failure nothing has changed.
  virtual core::Status Apply(const AvailableUpdate& update) = 0;
  // The application is quitting: a Check or Apply under way, and any later one, ends promptly
  // with an error instead of finishing. Callable from any thread.
  virtual void Stop() {}
};

// The updater this build carries (update_port.cpp): the update roles of this executable, run as a
// child process on the calling worker within the updater's time limits. Its errors are the
// child's messages, or what went wrong with the child ("the update check did not finish within
// 25 s", "… was killed by signal 9", "… gave an unreadable answer: …"; update/child.h).
std::unique_ptr<Updater> NewUpdater();

// NewUpdater with `executable` as the child instead of this executable (tests name a build's
// `tessaly`).
std::unique_ptr<Updater> NewChildUpdater(std::filesystem::path executable);

}  // namespace tessaly::app
