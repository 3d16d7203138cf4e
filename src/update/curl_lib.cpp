#include "update/curl_lib.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace tessaly::update {
namespace {

#ifdef __APPLE__
constexpr const char* kCurlName = "libcurl.4.dylib";
#else
constexpr const char* kCurlName = "libcurl.so.4";
#endif

core::Error Missing(const char* name, const char* cause) {
  return core::Error("the update check needs libcurl (" + std::string(name) +
                     "): " + (cause != nullptr ? cause : "unknown cause"));
}

}  // namespace

namespace internal {

core::Result<CurlApi> LoadCurl(const char* name) {
  // Never closed: the table stays valid for the life of the process.
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return core::Fail(Missing(name, ::dlerror()));
  CurlApi api{};
  const char* cause = nullptr;
  const auto resolve = [&](auto& fn, const char* symbol) {
    if (cause != nullptr) return;
    ::dlerror();
    void* p = ::dlsym(lib, symbol);
    if (p == nullptr) {
      cause = ::dlerror();
      if (cause == nullptr) cause = symbol;
      return;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  resolve(api.global_init, "curl_global_init");
  resolve(api.easy_init, "curl_easy_init");
  resolve(api.easy_cleanup, "curl_easy_cleanup");
  resolve(api.easy_setopt, "curl_easy_setopt");
  resolve(api.easy_getinfo, "curl_easy_getinfo");
  resolve(api.easy_perform, "curl_easy_perform");
  resolve(api.easy_strerror, "curl_easy_strerror");
  resolve(api.url, "curl_url");
  resolve(api.url_cleanup, "curl_url_cleanup");
  resolve(api.url_set, "curl_url_set");
  resolve(api.url_get, "curl_url_get");
  resolve(api.free, "curl_free");
  if (cause != nullptr) {
    const core::Error e = Missing(name, cause);  // before dlclose invalidates cause
    ::dlclose(lib);
    return core::Fail(e);
  }
  return api;
}

}  // namespace internal

core::Result<const CurlApi*> Curl() {
  static const core::Result<CurlApi> loaded = []() -> core::Result<CurlApi> {
    auto api = internal::LoadCurl(kCurlName);
    if (api && api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return core::Fail(Missing(kCurlName, "curl_global_init failed"));
    }
    return api;
  }();
  if (!loaded) return core::Fail(loaded.error());
  return &*loaded;
}

}  // namespace tessaly::update
