/*
 * Fetches URLs with libcurl, following redirects itself so that each target passes the URL rule
 * before a request goes out. FetchManifest and DownloadToFile supply a sink and call Get, which
 * loops over GetOnce; OnBody passes the body of a 200 answer to the sink piece by piece. A sink
 * can end the transfer early, and that is not reported as a transport error, so the caller relies
 * on what its sink recorded. One deadline covers the whole chain of redirects.
 */
#include "update/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "core/files.h"
#include "update/curl_lib.h"
#include "update/identity.h"
#include "update/verify.h"

namespace tessaly::update {
namespace {

struct UrlParts {
  std::string scheme, host;
};

std::optional<UrlParts> SplitURL(const CurlApi& curl, std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl.url(), curl.url_cleanup);
  // With no flags the parser refuses a URL without a scheme and one whose scheme this libcurl does
  // not support.
  if (!u || curl.url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl.url_get(u.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
    *out = text;
    curl.free(text);
  }
  return parts;
}

bool IsLoopbackHost(std::string host) {
  if (host == "localhost") return true;
  // libcurl keeps the brackets of an IPv6 host, as in [::1], but inet_pton accepts just the bare
  // address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

core::Error Refused(std::string_view url) {
  return core::Error("refusing to fetch " + std::string(url) +
                     ": only https, or http to this computer, is allowed");
}

// The outcome of one request without following redirects.
struct Hop {
  long status = 0;
  std::string location;  // the redirect's absolute target, for a 3xx status
};

// Sink for a hop's body: called only for a 200 answer, with each piece of the body. Returns false
// to end the transfer; then abortedBySink tells the failure apart from a transport error.
using Sink = std::function<bool(std::string_view)>;

// Reaches OnBody as its user pointer. It borrows the table, the handle and the sink, which outlive
// the transfer because GetOnce keeps it on its stack while the request runs.
struct HopState {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  const Sink* sink = nullptr;
  bool abortedBySink = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HopState*>(user);
  long status = 0;
  st->api->easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
  // Claiming the full size keeps the transfer going; a different number would make libcurl fail
  // with a write error.
  if (status != 200) return size * count;  // a redirect's or an error page's body: dropped
  if (!(*st->sink)(std::string_view(data, size * count))) {
    st->abortedBySink = true;
    return 0;
  }
  return size * count;
}

// One GET of url, with deadline as the end of the whole chain of hops.
core::Result<Hop> GetOnce(const CurlApi& api, const std::string& url,
                          std::chrono::steady_clock::time_point deadline, const Sink& sink) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return core::Fail("cannot start an HTTP request");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Must come before the option is set, because libcurl takes a timeout of 0 as no limit. The cast
  // drops fractions, so 0.6 ms left counts as 0 and ends here.
  if (left.count() <= 0) return core::Fail("request timed out");
  char errbuf[CURL_ERROR_SIZE] = "";
  HopState st{&api, curl.get(), &sink, false};
  const std::string agent = "tessaly/" + std::string(RunningVersion());
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &st);
  const CURLcode rc = api.easy_perform(c);
  // A transfer the sink ended counts as a completed hop with status 200; the sink's owner knows
  // why it stopped.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && st.abortedBySink)) {
    return core::Fail(errbuf[0] != '\0' ? std::string(errbuf) : api.easy_strerror(rc));
  }
  Hop hop;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.status >= 300 && hop.status < 400) {
    char* location = nullptr;
    // libcurl gives the target as an absolute URL, even for a relative Location header. The string
    // belongs to the handle, so it is copied before the handle goes.
    api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) hop.location = location;
  }
  return hop;
}

// GETs url following redirects under the URL rule; the final answer's status is returned and,
// for a 200, its body went to sink.
core::Result<long> Get(const std::string& url, std::chrono::milliseconds timeout,
                       const Sink& sink) {
  auto api = Curl();
  if (!api) return core::Fail(api.error());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string current = url;
  for (int hops = 0;; ++hops) {
    if (!AllowedURL(current)) return core::Fail(Refused(current));
    auto hop = GetOnce(**api, current, deadline, sink);
    if (!hop) return core::Fail(hop.error());
    // A 3xx without a target, such as a 304, is returned as a final status.
    if (hop->status < 300 || hop->status >= 400 || hop->location.empty()) return hop->status;
    // Tested after the hop, so up to kMaxRedirects + 1 requests go out: the first one and ten
    // followed redirects.
    if (hops == kMaxRedirects) return core::Fail("too many redirects from " + url);
    current = hop->location;
  }
}

}  // namespace

bool AllowedURL(std::string_view url) {
  auto api = Curl();
  if (!api) return false;
  const std::optional<UrlParts> parts = SplitURL(**api, url);
  if (!parts) return false;
  if (parts->scheme == "https") return !parts->host.empty();
  return parts->scheme == "http" && IsLoopbackHost(parts->host);
}

core::Result<std::string> FetchManifest(const std::string& url, const Limits& limits) {
  std::string body;
  const Sink keep = [&](std::string_view piece) {
    // The size never passes the limit, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a piece of 5 adds 2 and ends the transfer, and the shortened body is returned as
    // a success.
    body.append(piece.substr(0, limits.manifestMaxBytes - body.size()));
    return body.size() < limits.manifestMaxBytes;
  };
  auto status = Get(url, limits.manifestTimeout, keep);
  if (!status) return core::Fail(status.error());
  if (*status != 200) return core::Fail("manifest: HTTP " + std::to_string(*status));
  return body;
}

core::Result<std::string> DownloadToFile(const std::string& url, const std::filesystem::path& dest,
                                         const Limits& limits, std::uint64_t declaredSize) {
  // AllowedURL is also false without libcurl, so the load error is returned first; otherwise it
  // would read as a refused URL.
  if (auto api = Curl(); !api) return core::Fail(api.error());
  if (!AllowedURL(url)) return core::Fail(Refused(url));
  const std::string what = "download " + url + ": ";
  if (declaredSize > limits.downloadMaxBytes) {
    return core::Fail(what + "the manifest declares " + std::to_string(declaredSize) +
                      " bytes, more than the " + std::to_string(limits.downloadMaxBytes) +
                      " an update may have");
  }
  const std::uint64_t most = declaredSize != 0 ? declaredSize : limits.downloadMaxBytes;
  core::UniqueFd fd(
      ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return core::Fail(core::ErrnoError("create " + dest.string(), errno));
  Sha256 digest;
  core::Status written;
  std::uint64_t total = 0;
  bool tooLong = false;
  const Sink toFile = [&](std::string_view piece) {
    // The total never exceeds most, so this form cannot wrap. A piece that would cross the limit
    // is refused whole, which can leave the file shorter than the limit.
    if (piece.size() > most - total) {
      tooLong = true;
      return false;
    }
    written = core::WriteAll(fd.get(), piece, dest.string());
    if (!written) return false;
    digest.Add(piece);
    total += piece.size();
    return true;
  };
  auto status = Get(url, limits.downloadTimeout, toFile);
  // Asked before status, since a sink that stopped the transfer leaves Get with a plain 200.
  if (!written) return core::Fail(written.error());
  if (tooLong) {
    return core::Fail(what +
                      (declaredSize != 0
                           ? "the answer is longer than the " + std::to_string(declaredSize) +
                                 " bytes the manifest declares"
                           : "the answer is longer than " + std::to_string(most) +
                                 " bytes, the most an update may have"));
  }
  if (!status) return core::Fail(status.error());
  if (*status != 200) {
    return core::Fail("download " + url + ": HTTP " + std::to_string(*status));
  }
  if (declaredSize != 0 && total != declaredSize) {
    return core::Fail(what + "the answer ended after " + std::to_string(total) + " of the " +
                      std::to_string(declaredSize) + " bytes the manifest declares");
  }
  // Closing by hand brings out write errors that some file systems report no earlier than at
  // close.
  if (int err = fd.Close(); err != 0) {
    return core::Fail(core::ErrnoError("close " + dest.string(), err));
  }
  return digest.FinishHex();
}

}  // namespace tessaly::update
