/*
 * Loads libcurl at run time and hands out one shared table of its functions. LoadCurl fills a
 * fresh table on each call; Curl calls it once with the platform's library name, initialises the
 * library through the loaded table and keeps the outcome.
 */
#include "update/curl_lib.h"

#include <string>

#include "core/library.h"

namespace tessaly::update {
namespace {

#ifdef __APPLE__
constexpr const char* kCurlName = "libcurl.4.dylib";
#else
constexpr const char* kCurlName = "libcurl.so.4";
#endif

// What a failure to load the library is said to stop.
constexpr const char* kNeed = "the update check needs libcurl";

// Every function of the table.
void resolve(core::SharedLibrary& lib, CurlApi& api) {
  lib.Resolve(api.global_init, "curl_global_init");
  lib.Resolve(api.easy_init, "curl_easy_init");
  lib.Resolve(api.easy_cleanup, "curl_easy_cleanup");
  lib.Resolve(api.easy_setopt, "curl_easy_setopt");
  lib.Resolve(api.easy_getinfo, "curl_easy_getinfo");
  lib.Resolve(api.easy_perform, "curl_easy_perform");
  lib.Resolve(api.easy_strerror, "curl_easy_strerror");
  lib.Resolve(api.url, "curl_url");
  lib.Resolve(api.url_cleanup, "curl_url_cleanup");
  lib.Resolve(api.url_set, "curl_url_set");
  lib.Resolve(api.url_get, "curl_url_get");
  lib.Resolve(api.free, "curl_free");
}

}  // namespace

namespace internal {

core::Result<CurlApi> LoadCurl(const char* name) {
  return core::LoadTable<CurlApi>(name, kNeed, resolve);
}

}  // namespace internal

core::Result<const CurlApi*> Curl() {
  // A local static is initialised once even when threads race to it, so curl_global_init runs a
  // single time. A failure is kept as well: installing the library later has no effect until the
  // process restarts.
  static const core::Result<CurlApi> loaded = []() -> core::Result<CurlApi> {
    auto api = internal::LoadCurl(kCurlName);
    if (api && api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return core::Fail(std::string(kNeed) + " (" + kCurlName + "): curl_global_init failed");
    }
    return api;
  }();
  if (!loaded) return core::Fail(loaded.error());
  // Points into the static, so callers may keep it but must not free it.
  return &*loaded;
}

}  // namespace tessaly::update
