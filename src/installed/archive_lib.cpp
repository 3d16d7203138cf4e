/*
 * Opens libarchive at run time and hands out its functions as a table of pointers, so a failed
 * load reaches the caller as an error. Archive() runs LoadArchive on its first call and keeps the
 * outcome in a static, failure included: a library installed later is not seen until the process
 * restarts.
 */
#include "installed/archive_lib.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace tessaly::installed {
namespace {

#ifdef __APPLE__
constexpr const char* kArchiveName = "libarchive.2.dylib";
#else
constexpr const char* kArchiveName = "libarchive.so.13";
#endif

core::Error Missing(const char* name, const char* cause) {
  return core::Error("unpacking the update needs libarchive (" + std::string(name) +
                     "): " + (cause != nullptr ? cause : "unknown cause"));
}

}  // namespace

namespace internal {

core::Result<ArchiveApi> LoadArchive(const char* name) {
  // Never closed: the table stays valid for the life of the process.
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return core::Fail(Missing(name, ::dlerror()));
  ArchiveApi api{};
  const char* cause = nullptr;
  // Fills one slot. The cast takes its type from the slot, so the compiler cannot tell when a
  // symbol name is paired with the wrong one.
  const auto resolve = [&](auto& fn, const char* symbol) {
    // Once a lookup has failed the rest do nothing, so the error names the first missing symbol.
    if (cause != nullptr) return;
    ::dlerror();
    // The dlerror() call before this drops any older message, so the text read after a null result
    // belongs to this lookup.
    void* p = ::dlsym(lib, symbol);
    if (p == nullptr) {
      cause = ::dlerror();
      if (cause == nullptr) cause = symbol;
      return;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  resolve(api.read_new, "archive_read_new");
  resolve(api.read_free, "archive_read_free");
  resolve(api.read_support_format_zip, "archive_read_support_format_zip");
  resolve(api.read_open_filename, "archive_read_open_filename");
  resolve(api.read_next_header, "archive_read_next_header");
  resolve(api.read_data, "archive_read_data");
  resolve(api.error_string, "archive_error_string");
  resolve(api.entry_pathname, "archive_entry_pathname");
  resolve(api.entry_pathname_utf8, "archive_entry_pathname_utf8");
  resolve(api.entry_filetype, "archive_entry_filetype");
  resolve(api.entry_perm, "archive_entry_perm");
  resolve(api.entry_size, "archive_entry_size");
  resolve(api.entry_size_is_set, "archive_entry_size_is_set");
  resolve(api.entry_hardlink, "archive_entry_hardlink");
  resolve(api.entry_symlink, "archive_entry_symlink");
  resolve(api.entry_symlink_utf8, "archive_entry_symlink_utf8");
  if (cause != nullptr) {
    const core::Error e = Missing(name, cause);  // before dlclose invalidates cause
    ::dlclose(lib);
    return core::Fail(e);
  }
  return api;
}

}  // namespace internal

core::Result<const ArchiveApi*> Archive() {
  static const core::Result<ArchiveApi> loaded = internal::LoadArchive(kArchiveName);
  if (!loaded) return core::Fail(loaded.error());
  // Points into the static above, so callers must not free it.
  return &*loaded;
}

}  // namespace tessaly::installed
