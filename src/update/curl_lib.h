// libcurl, loaded with dlopen when the updater first needs it, so that a process that never checks
// for updates (the menu-bar application) never maps libcurl and the TLS stack it brings. The
// functions are libcurl's own (their types come from its header); only these are used.
#pragma once

#include <curl/curl.h>

#include "core/result.h"

namespace tessaly::update {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// The system's libcurl ("libcurl.so.4"; "libcurl.4.dylib" on macOS), loaded and initialised
// (curl_global_init) on the first call, from any thread; later calls return the same table, or
// the same error: "the update check needs libcurl (<name>): <cause>".
[[nodiscard]] core::Result<const CurlApi*> Curl();

namespace internal {
// Loads the library `name` and resolves the table from it, without caching or initialising:
// "the update check needs libcurl (<name>): <dlerror>" when it cannot be loaded or lacks one of
// the functions.
[[nodiscard]] core::Result<CurlApi> LoadCurl(const char* name);
}  // namespace internal

}  // namespace tessaly::update
