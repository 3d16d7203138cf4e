// A shared library loaded at run time (dlopen), for code that must not map a library until it is
// first needed. POSIX only.
#pragma once

#include <string>

#include "core/result.h"

namespace tessaly::core {

class SharedLibrary {
 public:
  // Loads `name`; the error is the loader's own cause (dlerror).
  [[nodiscard]] static Result<SharedLibrary> Open(const std::string& name);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Unloads the library unless Keep was called.
  ~SharedLibrary();

  // Sets fn to the library's function `symbol`. After the first symbol that is missing, does
  // nothing more; Missing() then says why.
  template <typename F>
  void Resolve(F& fn, const char* symbol) {
    if (void* p = find(symbol)) fn = reinterpret_cast<F>(p);
  }
  // Why a symbol could not be resolved; empty while every one was found.
  const std::string& Missing() const { return missing_; }
  // Keeps the library loaded for the life of the process (its functions stay callable).
  void Keep() { handle_ = nullptr; }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* find(const char* symbol);

  void* handle_;
  std::string missing_;
};

}  // namespace tessaly::core
