// The parts of the updater that need the installed application (src/installed).
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "installed/installed.h"
#include "update/identity.h"
#include "update/update.h"

namespace tessaly::update {
namespace {

// A new folder of our own (mode 0700) in the system's temporary folder, removed with its content
// when the object dies.
class WorkDir {
 public:
  static core::Result<WorkDir> Make() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tessaly-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return core::Fail(core::ErrnoError("create update folder in " + base.string(), errno));
    }
    return WorkDir(pattern);
  }
  WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace

core::Result<std::optional<Update>> Check(std::string_view runningVersion) {
  return CheckAt(ManifestURL(), runningVersion, installed::AssetKey());
}

bool IsBundled() { return installed::IsBundled(); }

core::Status ApplyWith(const Update& update, const std::vector<std::string>& relaunchArgs,
                       const ApplyOptions& options) {
  if (auto ok = Preflight(update, options); !ok) return ok;
  auto running = installed::BundlePath();
  if (!running) return core::Fail(running.error());
  auto work = WorkDir::Make();
  if (!work) return core::Fail(work.error());
  const std::filesystem::path archive = work->path() / "update.zip";
  if (auto ok = DownloadVerified(update, archive, options); !ok) return ok;
  const std::filesystem::path extract = work->path() / "extract";
  if (auto ok = installed::Unzip(archive, extract); !ok) return ok;
  auto fresh = installed::FindApp(extract);
  if (!fresh) return core::Fail(fresh.error());
  core::Status ok = installed::VerifyBundle(*fresh);
  if (ok) ok = installed::VerifyReplacement(*running, *fresh);
  if (!ok) {
    return core::Fail(
        WrapAs(ok.error(), "downloaded app failed verification: " + ok.error().Message()));
  }
  // SwapAndRelaunch stages a copy beside the running app: the script needs nothing of the work
  // folder, only that copy and the installed app's own executable.
  return installed::SwapAndRelaunch(*running, *fresh, relaunchArgs, options.waitPid);
}

core::Status Apply(const Update& update, const std::vector<std::string>& relaunchArgs,
                   pid_t waitPid) {
  return ApplyWith(update, relaunchArgs,
                   ApplyOptions{.runningVersion = std::string(RunningVersion()),
                                .publicKey = std::string(TrustedPublicKey()),
                                .limits = {},
                                .waitPid = waitPid});
}

}  // namespace tessaly::update
