// The updater of a build that carries none: every check fails with a message that says so, and
// nothing is ever installed. The build with the self-updater replaces this file's NewUpdater by
// one over update::Check, update::IsBundled, update::Apply and installed::InstallLocationText.
#include "app/updater.h"

namespace tessaly::app {
namespace {

class noUpdater : public Updater {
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

}  // namespace

std::unique_ptr<Updater> NewUpdater() { return std::make_unique<noUpdater>(); }

}  // namespace tessaly::app
