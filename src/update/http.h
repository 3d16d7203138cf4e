// HTTP GET for the updater, on libcurl, loaded at the first request (update/curl_lib.h): without
// it every request fails with "the update check needs libcurl (<name>): <cause>". Only https URLs
// are fetched, and plain http only to this computer's loopback interface (127.0.0.0/8, ::1,
// localhost: for tests); the same rule holds for every redirect, which is followed here hop by hop
// (at most kMaxRedirects). No other scheme (file:, ftp:, …) is ever fetched.
//
// All functions block for at most their time limit and may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/manifest.h"

namespace tessaly::update {

inline constexpr int kMaxRedirects = 10;

// The most bytes an archive download may have, whatever the manifest declares.
inline constexpr std::uint64_t kDownloadMaxBytes = std::uint64_t{200} << 20;

// Bounds of the updater's requests. Tests shorten them; the program uses the defaults.
struct Limits {
  std::chrono::milliseconds manifestTimeout{15'000};   // the whole manifest request, body included
  size_t manifestMaxBytes = kManifestMaxBytes;         // bytes of the manifest body kept
  std::chrono::milliseconds downloadTimeout{600'000};  // the whole archive download
  std::uint64_t downloadMaxBytes = kDownloadMaxBytes;  // bytes of an archive download
};

// True when url may be fetched: https to any host, http to a loopback address only. False when
// libcurl (which reads the URL) cannot be loaded.
bool AllowedURL(std::string_view url);

// The start of a manifest body: GET url within limits.manifestTimeout, keeping at most
// limits.manifestMaxBytes of the body (the rest is not read). Errors: "refusing to fetch <url>:
// only https, or http to this computer, is allowed" (also for a redirect's target), "too many
// redirects", curl's message for a transport failure, "manifest: HTTP <status>".
[[nodiscard]] core::Result<std::string> FetchManifest(const std::string& url, const Limits& limits);

// GETs url within limits.downloadTimeout into a new file at dest (created exclusively, mode 0600;
// an existing file or link there is an error) and returns the SHA-256 of the bytes written, as
// lower-case hex, computed in the same pass. The body may have declaredSize bytes exactly when
// that is not 0, else at most limits.downloadMaxBytes; the transfer ends at the first byte beyond
// and nothing beyond is written. Errors: the URL rule above, curl's message,
// "download <url>: HTTP <status>", the file's open or write error, and
//   "download <url>: the manifest declares <n> bytes, more than the <max> an update may have"
//                                                       (before anything is fetched)
//   "download <url>: the answer is longer than the <n> bytes the manifest declares"
//   "download <url>: the answer is longer than <max> bytes, the most an update may have"
//   "download <url>: the answer ended after <got> of the <n> bytes the manifest declares"
// On failure dest may hold part of the body; its folder is the caller's to remove.
[[nodiscard]] core::Result<std::string> DownloadToFile(const std::string& url,
                                                       const std::filesystem::path& dest,
                                                       const Limits& limits,
                                                       std::uint64_t declaredSize = 0);

}  // namespace tessaly::update
