// The self-updater: finds out from a manifest whether a newer release exists, and installs it by
// downloading the archive, checking its SHA-256 digest and Ed25519 signature before anything is
// unpacked, unpacking it, checking the application inside, and handing over to the replacement
// script of appdir::SwapAndRelaunch.
//
// No function keeps state between calls; all block and are meant for background threads. Each
// installation uses its own private temporary folder. Nothing here touches the installed
// application before SwapAndRelaunch's script runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/http.h"
#include "update/manifest.h"

namespace tessaly::update {

// Where the manifest is: the environment variable TESSALY_UPDATE_URL with surrounding white space
// removed when that is not empty, else the build's default (TESSALY_UPDATE_DEFAULT_URL).
std::string ManifestURL();

// Asks ManifestURL for the newest release, for this platform (appdir::AssetKey()). Nothing
// means up to date or nothing installable here. Errors as CheckAt's.
[[nodiscard]] core::Result<std::optional<Update>> Check(std::string_view runningVersion);

// Check against url for the platform assetKey: FetchManifest, DecodeManifest, SelectUpdate, and
// their errors unchanged (transport, "manifest: HTTP <n>", "decode manifest: <cause>",
// "manifest missing version").
[[nodiscard]] core::Result<std::optional<Update>> CheckAt(const std::string& url,
                                                          std::string_view runningVersion,
                                                          std::string_view assetKey,
                                                          const Limits& limits = {});

// True when this executable runs from the installed application (appdir::IsBundled).
bool IsBundled();

// Downloads url into the new file dest (DownloadToFile, with declaredSize) and checks it against
// expectedSha256 (CheckDigest). An empty expected digest is refused before anything is fetched.
[[nodiscard]] core::Status Download(const std::string& url, const std::filesystem::path& dest,
                                    std::string_view expectedSha256, const Limits& limits = {},
                                    std::uint64_t declaredSize = 0);

// The About tab's status line for a check's outcome, as a full sentence:
//   "Update check failed: <message>"                         the check failed
//   "You're up to date (v<running>)."                        nothing newer
//   "Version <new> is available (you have <running>)."       newer, and this app can install it
//   "Version <new> is available, but auto-update only works from the installed app in
//    <installLocation>."                                     newer, but not running installed
std::string StatusLine(const core::Result<std::optional<Update>>& check,
                       std::string_view runningVersion, bool bundled,
                       std::string_view installLocation);

// What an installation trusts and compares with.
struct ApplyOptions {
  std::string runningVersion;  // the update must be newer than this
  std::string publicKey;       // base64 of the raw Ed25519 key the archive must be signed with
  Limits limits;
  pid_t waitPid = 0;  // the process whose end the swap waits for; 0: this process
};

// The checks that need no network, in order: a public key is present, the update's version is
// newer than the running one ("version <v> is not newer than the running version <r>"), the
// asset has a digest and a signature. Errors as CheckDigest's and VerifySignature's.
[[nodiscard]] core::Status Preflight(const Update& update, const ApplyOptions& options);

// Preflight, then Download of the asset to the new file archive (at most the asset's declared
// size, or limits.downloadMaxBytes when it declares none), then VerifySignature of it.
// On success archive holds the verified bytes; on failure it may hold anything and must not be
// used.
[[nodiscard]] core::Status DownloadVerified(const Update& update,
                                            const std::filesystem::path& archive,
                                            const ApplyOptions& options);

// How long the new app's `--version` may take before the installation refuses it.
inline constexpr std::chrono::milliseconds kVersionRunTimeout{10'000};

// Runs executable (the new app's, unpacked but not yet in place) with the one argument
// `--version`, no shell, within timeout, and requires it to print "tessaly <v>" where v is a
// version (ParseVersionStrict) equal to update.version and newer than runningVersion. Errors:
//   "could not run <exe> --version: <cause>" (with a hint to set TMPDIR where the file system
//   is mounted noexec)                          "<exe> --version did not finish within <n> s"
//   "<exe> --version was killed by signal <n>"  "<exe> --version failed with exit status <n>"
//   "<exe> --version wrote too much"            "<exe> --version printed <%q>, not a version"
//   "the archive holds version <v>, not the <manifest's> that the manifest names"
//   "the archive holds version <v>, which is not newer than the running version <r>"
[[nodiscard]] core::Status CheckNewVersion(const std::filesystem::path& executable,
                                           const Update& update, std::string_view runningVersion,
                                           std::chrono::milliseconds timeout);

// Installs update over the running installed application: appdir::BundlePath, a private
// working folder (WorkDir in the system's temporary folder, whose Make first removes what killed
// installations left there) holding update.zip and extract, DownloadVerified, appdir::Unzip,
// a top level of exactly one folder ("the archive's top level is not exactly one folder: it
// holds <names>" / "it is empty"), appdir::FindApp, then appdir::VerifyBundle,
// appdir::VerifyReplacement and CheckNewVersion of the new app's executable (at the place of
// ours in the running app), each failure as "downloaded app failed verification: <cause>", and
// appdir::SwapAndRelaunch with relaunchArgs for the new app.
// The working folder is removed before returning. On success the replacement script is running
// and the caller must end the process promptly; on failure the installed application is untouched.
[[nodiscard]] core::Status ApplyWith(const Update& update,
                                     const std::vector<std::string>& relaunchArgs,
                                     const ApplyOptions& options);

// ApplyWith this executable's identity (RunningVersion, TrustedPublicKey) and the default limits;
// the swap waits for waitPid (0: this process).
[[nodiscard]] core::Status Apply(const Update& update, const std::vector<std::string>& relaunchArgs,
                                 pid_t waitPid = 0);

}  // namespace tessaly::update
