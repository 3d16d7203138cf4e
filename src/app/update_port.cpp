// The application's updater: the self-updater run as a child process of this same executable
// (`--check-update --json`, `--update --wait-pid <our pid> --json`, see update/child.h), so that
// the menu-bar process never loads libcurl, libarchive or OpenSSL's network code. A build without
// the self-updater gets one whose every check fails with a message that says so, and which never
// installs anything.
#include <unistd.h>

#include <atomic>

#include "app/updater.h"
#include "core/executable.h"

#ifdef TESSALY_HAVE_UPDATE
#include "appdir/appdir.h"
#include "setup/claude.h"
#include "update/child.h"
#endif

namespace tessaly::app {
namespace {

#ifdef TESSALY_HAVE_UPDATE

class childUpdater : public Updater {
 public:
  // executable: the child to run; empty: this process's own executable.
  explicit childUpdater(std::filesystem::path executable) : executable_(std::move(executable)) {}

  core::Result<std::optional<AvailableUpdate>> Check(const std::string&) override {
    auto report = Run({"--check-update", "--json"}, "the update check", update::kChildCheckTimeout);
    if (!report) return std::unexpected(report.error());
    if (!report->version) return std::optional<AvailableUpdate>{};
    return std::optional<AvailableUpdate>{AvailableUpdate{*report->version, *report}};
  }
  // The child is this same executable (in the product), so these answers are its answers; they
  // need no library of the updater's.
  bool IsBundled() override { return appdir::IsBundled(); }
  std::string InstallLocation() override { return appdir::InstallLocationText(); }
  core::Status Apply(const AvailableUpdate&) override {
    // The child checks again and installs what it finds newest; the swap waits for this process
    // and then starts the new version as the menu-bar application.
    auto report = Run({"--update", "--wait-pid", std::to_string(::getpid()), "--json"},
                      "the update", update::kChildUpdateTimeout);
    if (!report) return core::Fail(report.error());
    if (report->installing.empty()) return core::Fail("nothing was installed: " + report->status);
    return {};
  }

 private:
  core::Result<update::ChildReport> Run(const std::vector<std::string>& args, std::string_view what,
                                        std::chrono::milliseconds timeout) {
    std::filesystem::path exe = executable_;
    if (exe.empty()) {
      auto own = core::ExecutablePath();
      if (!own) return core::Fail(std::string(what) + " could not start: " + own.error().Message());
      exe = *own;
    }
    return update::RunChild(exe.string(), args, what, timeout, &stopping_);
  }

 public:
  void Stop() override { stopping_ = true; }

 private:
  std::filesystem::path executable_;
  std::atomic<bool> stopping_{false};
};

#else

class childUpdater : public Updater {
 public:
  explicit childUpdater(std::filesystem::path) {}
  core::Result<std::optional<AvailableUpdate>> Check(const std::string&) override {
    return core::Fail("this build of TessaLY cannot update itself");
  }
  bool IsBundled() override { return false; }
  std::string InstallLocation() override {
#ifdef __APPLE__
    return "/Applications";
#else
    return "~/.local/share/tessaly";
#endif
  }
  core::Status Apply(const AvailableUpdate&) override {
    return core::Fail("this build of TessaLY cannot update itself");
  }
};

#endif

}  // namespace

std::unique_ptr<Updater> NewUpdater() { return std::make_unique<childUpdater>(""); }

std::unique_ptr<Updater> NewChildUpdater(std::filesystem::path executable) {
  return std::make_unique<childUpdater>(std::move(executable));
}

}  // namespace tessaly::app
