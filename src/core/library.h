// A shared library loaded at run time (dlopen), for code that must not map a library until it is
// first needed. POSIX only.
#pragma once

#include <string>
#include <string_view>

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

// A table of a library's functions: loads the library name, has fill(library, table) resolve
// each entry, and keeps the library loaded for the life of the process once every symbol was
// found. Errors: "<need> (<name>): <cause>", the cause the loader's or the first missing
// symbol's, e.g. "the update check needs libcurl (libcurl.so.4): ...".
template <typename Table, typename Fill>
[[nodiscard]] Result<Table> LoadTable(const char* name, std::string_view need, Fill fill) {
  auto fail = [&](const std::string& cause) {
    return Fail(std::string(need) + " (" + name + "): " + cause);
  };
  auto lib = SharedLibrary::Open(name);
  if (!lib) return fail(lib.error().Message());
  Table table{};
  fill(*lib, table);
  if (!lib->Missing().empty()) return fail(lib->Missing());
  lib->Keep();
  return table;
}

}  // namespace tessaly::core
