/*
 * Owns a dlopen handle and remembers the first failed symbol lookup, which turns later lookups
 * into no-ops.
 */
#include <dlfcn.h>

#include "core/library.h"

namespace tessaly::core {

Result<SharedLibrary> SharedLibrary::Open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* cause = ::dlerror();
    return Fail(cause != nullptr ? cause : "unknown cause");
  }
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(other.handle_), missing_(std::move(other.missing_)) {
  // Without this both objects would close the same handle.
  other.handle_ = nullptr;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::find(const char* symbol) {
  if (!missing_.empty() || handle_ == nullptr) return nullptr;
  ::dlerror();
  // The error state was just cleared, so the cause read below belongs to this lookup.
  void* p = ::dlsym(handle_, symbol);
  if (p == nullptr) {
    const char* cause = ::dlerror();
    missing_ = cause != nullptr ? cause : symbol;
  }
  return p;
}

}  // namespace tessaly::core
