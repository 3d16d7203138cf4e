// The parts of the updater that need the installed application (src/installed).
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "appdir/appdir.h"
#include "appdir/appdir_internal.h"
#include "core/executable.h"
#include "core/process.h"
#include "core/text.h"
#include "update/identity.h"
#include "update/update.h"
#include "update/version.h"
#include "update/workdir.h"

namespace tessaly::update {
namespace fs = std::filesystem;
namespace {

// The error_code overload keeps a bad TMPDIR from throwing: any failure falls back to /tmp. The
// work folder is made under this path, so TMPDIR also decides where the new app is unpacked and
// run for its version check.
fs::path TempBase() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

// The unpacked archive's top level must be exactly one folder (not a link): the app.
core::Status OneTopFolder(const fs::path& extract) {
  std::vector<std::string> names;
  std::error_code ec;
  // Hidden entries count too; only "." and ".." are skipped. A failed increment sets ec and ends
  // the loop, so ec has to be looked at before names is trusted: a partial listing could look like
  // a single folder.
  for (fs::directory_iterator it(extract, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return core::Fail(core::ErrnoError("list " + extract.string(), ec.value()));
  struct stat st;
  // lstat does not follow a link, so a link to a folder fails S_ISDIR. The size test comes first
  // because names[0] does not exist for an empty archive.
  if (names.size() == 1 && ::lstat((extract / names[0]).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return {};
  }
  // Directory order is unspecified; sorting gives the same message for the same archive.
  std::sort(names.begin(), names.end());
  std::string held;
  for (const std::string& n : names) held += (held.empty() ? "" : ", ") + core::Quote(n);
  return core::Fail("the archive's top level is not exactly one folder: " +
                    (held.empty() ? std::string("it is empty") : "it holds " + held));
}

}  // namespace

// Two comparisons are needed after the run. With 0.7.0 running, a manifest naming 9.0.0 over an
// app that prints 0.6.0 fails the first; a manifest and app that agree on 0.7.0 pass it and fail
// the second.
core::Status CheckNewVersion(const fs::path& executable, const Update& update,
                             std::string_view runningVersion, std::chrono::milliseconds timeout) {
  // No shell: the path is the program, its only argument the flag.
  const std::string what = executable.string() + " --version";
  auto run = core::RunProcessWithin(executable.string(), {"--version"},
                                    core::ProcessLimits{.timeout = timeout, .maxOutput = 4096});
  // The run has already failed here; statvfs only enriches the message, and its own failure leaves
  // the hint empty.
  if (!run) {
    std::string hint;
#ifdef ST_NOEXEC  // Linux; macOS's statvfs does not report it
    struct statvfs fsInfo;
    if (::statvfs(executable.c_str(), &fsInfo) == 0 && (fsInfo.f_flag & ST_NOEXEC) != 0) {
      hint =
          " (its folder is on a file system mounted noexec: set TMPDIR to a folder where "
          "programs may run)";
    }
#endif
    return core::Fail("could not run " + what + ": " + run.error().Message() + hint);
  }
  using Stopped = core::ProcessResult::Stopped;
  // The limit is rounded up to whole seconds, so 1500 ms reads as 2 s and a limit under a second
  // never reads as 0 s.
  if (run->stopped == Stopped::kTimedOut) {
    return core::Fail(what + " did not finish within " +
                      std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) +
                      " s");
  }
  if (run->stopped == Stopped::kTooMuchOutput) return core::Fail(what + " wrote too much");
  // A process killed by a signal has no exit code of its own, so the signal is examined before
  // exitStatus.
  if (run->signal != 0) {
    return core::Fail(what + " was killed by signal " + std::to_string(run->signal));
  }
  if (run->exitStatus != 0) {
    return core::Fail(what + " failed with exit status " + std::to_string(run->exitStatus));
  }
  // Only line ends at the very end are dropped. Control characters elsewhere stay in the text, so
  // strict parsing refuses them and Quote shows them escaped.
  std::string said = run->out;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  constexpr std::string_view kPrefix = "tessaly ";
  // Output without the prefix becomes empty and shares the refusal below: a bare "0.8.0" is not
  // accepted.
  const std::string printed = said.starts_with(kPrefix) ? said.substr(kPrefix.size()) : "";
  if (printed.empty() || !ParseVersionStrict(printed)) {
    return core::Fail(what + " printed " + core::Quote(said) + ", not a version");
  }
  // The versions are compared by value, not as text, so a manifest's "v0.8.0" matches a printed
  // "0.8.0".
  if (CompareVersions(printed, update.version) != 0) {
    return core::Fail("the archive holds version " + printed + ", not the " + update.version +
                      " that the manifest names");
  }
  if (CompareVersions(printed, runningVersion) <= 0) {
    return core::Fail("the archive holds version " + printed +
                      ", which is not newer than the running version " +
                      std::string(runningVersion));
  }
  return {};
}

core::Result<std::optional<Update>> Check(std::string_view runningVersion) {
  return CheckAt(ManifestURL(), runningVersion, appdir::AssetKey());
}

bool IsBundled() { return appdir::IsBundled(); }

core::Status ApplyWith(const Update& update, const std::vector<std::string>& relaunchArgs,
                       const ApplyOptions& options) {
  // Refusals that need no download come first, before a work folder exists or a request is sent.
  // Keep new checks of this kind above WorkDir::Make.
  if (auto ok = Preflight(update, options); !ok) return ok;
  auto running = appdir::BundlePath();
  if (!running) return core::Fail(running.error());
  auto selfText = core::ExecutablePath();
  if (!selfText) return core::Fail(selfText.error());
  const fs::path self(*selfText);
  // Where the new app's executable is: where ours is in the running app.
  const fs::path inApp = self.lexically_relative(*running);
  // lexically_relative works on the text alone and resolves no links. For an app at /a/T.app,
  // /a/T.app/bin/t gives bin/t, while /usr/bin/t gives ../../usr/bin/t and is refused; joined to
  // the new app, such a path would lead out of it.
  if (inApp.empty() || *inApp.begin() == "..") {
    return core::Fail("the executable " + self.string() + " is not inside " + running->string());
  }
  auto work = WorkDir::Make(TempBase());
  if (!work) return core::Fail(work.error());
  const fs::path archive = work->path() / "update.zip";
  if (auto ok = DownloadVerified(update, archive, options); !ok) return ok;
  const fs::path extract = work->path() / "extract";
  if (auto ok = appdir::Unzip(archive, extract); !ok) return ok;
  if (auto ok = OneTopFolder(extract); !ok) return ok;
  auto fresh = appdir::FindApp(extract);
  if (!fresh) return core::Fail(fresh.error());
  // Each later check runs only if the one before passed, so the downloaded program is not executed
  // until both bundle checks have accepted it, and ok holds the first failure.
  core::Status ok = appdir::VerifyBundle(*fresh);
  if (ok) ok = appdir::VerifyReplacement(*running, *fresh);
  // The new app runs once before it replaces this one: it must start, and be the version the
  // manifest promised.
  if (ok) ok = CheckNewVersion(*fresh / inApp, update, options.runningVersion, kVersionRunTimeout);
  if (!ok) {
    return core::Fail(
        WrapAs(ok.error(), "downloaded app failed verification: " + ok.error().Message()));
  }
  // SwapAndRelaunch stages a copy beside the running app: the script needs nothing of the work
  // folder, only that copy and the installed app's own executable.
  return appdir::SwapAndRelaunch(*running, *fresh, relaunchArgs, options.waitPid);
}

// Fills in the running version and key that belong to this build; ApplyWith takes them as options,
// so tests can supply their own.
core::Status Apply(const Update& update, const std::vector<std::string>& relaunchArgs,
                   pid_t waitPid) {
  return ApplyWith(update, relaunchArgs,
                   ApplyOptions{.runningVersion = std::string(RunningVersion()),
                                .publicKey = std::string(TrustedPublicKey()),
                                .limits = {},
                                .waitPid = waitPid});
}

}  // namespace tessaly::update
