/*
 * Checks a manifest for a newer release, words the outcome for the user, and fetches an archive
 * that has to pass a digest and a signature check. CheckAt chains fetching, decoding and
 * selection, and the first error ends the chain. DownloadVerified runs Preflight, Download and
 * VerifySignature in that order, so an update that its own data already rules out costs no
 * transfer, and the signature is computed only over a file whose digest matched.
 */
#include "update/update.h"

#include "core/env.h"
#include "update/verify.h"
#include "update/version.h"

namespace tessaly::update {
namespace {

// For text of blanks alone the first search finds nothing, so min clamps the erase to the whole
// string. The second search then returns npos, and npos + 1 wraps to 0, which is a valid position
// even in an empty string.
std::string Trimmed(std::string s) {
  const char* blanks = " \t\n\r\f\v";
  s.erase(0, std::min(s.find_first_not_of(blanks), s.size()));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

}  // namespace

std::string ManifestURL() {
  std::string url = Trimmed(core::Getenv("TESSALY_UPDATE_URL"));
  return url.empty() ? std::string(TESSALY_UPDATE_DEFAULT_URL) : url;
}

core::Result<std::optional<Update>> CheckAt(const std::string& url, std::string_view runningVersion,
                                            std::string_view assetKey, const Limits& limits) {
  auto body = FetchManifest(url, limits);
  if (!body) return core::Fail(body.error());
  auto manifest = DecodeManifest(*body);
  if (!manifest) return core::Fail(manifest.error());
  return SelectUpdate(*manifest, runningVersion, assetKey);
}

std::string StatusLine(const core::Result<std::optional<Update>>& check,
                       std::string_view runningVersion, bool bundled,
                       std::string_view installLocation) {
  const std::string running(runningVersion);
  // The result has two layers: the outer one says whether the check worked, the inner optional
  // whether it found an update. The outer one must be tested first, because a failed check has no
  // optional to look into.
  if (!check) return "Update check failed: " + check.error().Message();
  if (!check->has_value()) return "You're up to date (v" + running + ").";
  const std::string& next = (*check)->version;
  if (!bundled) {
    return "Version " + next +
           " is available, but auto-update only works from the installed app in " +
           std::string(installLocation) + ".";
  }
  return "Version " + next + " is available (you have " + running + ").";
}

core::Status Download(const std::string& url, const std::filesystem::path& dest,
                      std::string_view expectedSha256, const Limits& limits,
                      std::uint64_t declaredSize) {
  if (Trimmed(std::string(expectedSha256)).empty()) {
    return CheckDigest("", expectedSha256);  // the refusal of a missing digest
  }
  auto digest = DownloadToFile(url, dest, limits, declaredSize);
  if (!digest) return core::Fail(digest.error());
  return CheckDigest(*digest, expectedSha256);
}

core::Status Preflight(const Update& update, const ApplyOptions& options) {
  if (Trimmed(options.publicKey).empty()) {
    return core::Fail("this build has no update signing key; it cannot install updates");
  }
  // Equality is refused as well as an older version: with 0.8.0 running, an update called
  // 0.8.0+build.5 compares as 0 and stops here.
  if (CompareVersions(update.version, options.runningVersion) <= 0) {
    return core::Fail("version " + update.version + " is not newer than the running version " +
                      options.runningVersion);
  }
  // With an empty computed digest CheckDigest can only fail: blank expected text is refused
  // outright, and any other text differs from it in length.
  if (Trimmed(update.asset.sha256).empty()) return CheckDigest("", update.asset.sha256);
  if (Trimmed(update.asset.signature).empty()) {
    return core::Fail("update is not signed; refusing to install it");
  }
  return {};
}

core::Status DownloadVerified(const Update& update, const std::filesystem::path& archive,
                              const ApplyOptions& options) {
  if (auto ok = Preflight(update, options); !ok) return ok;
  if (auto ok = Download(update.asset.url, archive, update.asset.sha256, options.limits,
                         update.asset.size);
      !ok) {
    return ok;
  }
  return VerifySignature(archive, update.asset.signature, options.publicKey);
}

}  // namespace tessaly::update
