// The application's updater: the self-updater (update::Check, update::Apply) over the installed
// application (installed::InstallLocationText). A build without the self-updater gets one whose
// every check fails with a message that says so, and which never installs anything.
#include "app/updater.h"

#ifdef TESSALY_HAVE_UPDATE
#include "installed/installed.h"
#include "update/identity.h"
#include "update/update.h"
#else
#include "version.h"
#endif

namespace tessaly::app {
namespace {

#ifdef TESSALY_HAVE_UPDATE

class selfUpdater : public Updater {
 public:
  core::Result<std::optional<AvailableUpdate>> Check(const std::string& runningVersion) override {
    auto found = update::Check(runningVersion);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<AvailableUpdate>{};
    const update::Update& u = **found;
    return std::optional<AvailableUpdate>{AvailableUpdate{u.version, u}};
  }
  bool IsBundled() override { return update::IsBundled(); }
  std::string InstallLocation() override { return installed::InstallLocationText(); }
  core::Status Apply(const AvailableUpdate& available) override {
    const auto* u = std::any_cast<update::Update>(&available.detail);
    if (u == nullptr) return core::Fail("update record of another updater");
    // The new version starts as the menu-bar application, like this one.
    return update::Apply(*u, {});
  }
};

#else

class selfUpdater : public Updater {
 public:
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

std::unique_ptr<Updater> NewUpdater() { return std::make_unique<selfUpdater>(); }

std::string RunningVersion() {
#ifdef TESSALY_HAVE_UPDATE
  return std::string(update::RunningVersion());
#else
  return kVersion;
#endif
}

}  // namespace tessaly::app
