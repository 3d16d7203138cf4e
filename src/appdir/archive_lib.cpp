/*
 * Fills a table of libarchive function pointers at run time, so the program does not need the
 * library in order to start. Archive keeps one result for the whole process, while LoadArchive
 * does the work afresh for any library name.
 */
#include "appdir/archive_lib.h"

#include <string>

#include "core/library.h"

namespace tessaly::appdir {
namespace {

#ifdef __APPLE__
constexpr const char* kArchiveName = "libarchive.2.dylib";
#else
// The number is the library's ABI version, which has to suit the headers that the table's types
// come from.
constexpr const char* kArchiveName = "libarchive.so.13";
#endif

// Every function of the table.
void resolve(core::SharedLibrary& lib, ArchiveApi& api) {
  // The compiler cannot check these names against the members, so a mismatched pair would be
  // called with the wrong signature.
  lib.Resolve(api.read_new, "archive_read_new");
  lib.Resolve(api.read_free, "archive_read_free");
  lib.Resolve(api.read_support_format_zip, "archive_read_support_format_zip");
  lib.Resolve(api.read_open_filename, "archive_read_open_filename");
  lib.Resolve(api.read_next_header, "archive_read_next_header");
  lib.Resolve(api.read_data, "archive_read_data");
  lib.Resolve(api.error_string, "archive_error_string");
  lib.Resolve(api.entry_pathname, "archive_entry_pathname");
  lib.Resolve(api.entry_pathname_utf8, "archive_entry_pathname_utf8");
  lib.Resolve(api.entry_filetype, "archive_entry_filetype");
  lib.Resolve(api.entry_perm, "archive_entry_perm");
  lib.Resolve(api.entry_size, "archive_entry_size");
  lib.Resolve(api.entry_size_is_set, "archive_entry_size_is_set");
  lib.Resolve(api.entry_hardlink, "archive_entry_hardlink");
  lib.Resolve(api.entry_symlink, "archive_entry_symlink");
  lib.Resolve(api.entry_symlink_utf8, "archive_entry_symlink_utf8");
}

}  // namespace

namespace internal {

core::Result<ArchiveApi> LoadArchive(const char* name) {
  return core::LoadTable<ArchiveApi>(name, "unpacking the update needs libarchive", resolve);
}

}  // namespace internal

core::Result<const ArchiveApi*> Archive() {
  // Initialising a local static is thread-safe and happens once. A failure is kept too, so
  // installing the library later helps only after a restart.
  static const core::Result<ArchiveApi> loaded = internal::LoadArchive(kArchiveName);
  if (!loaded) return core::Fail(loaded.error());
  // Points into the static above, so callers may keep it and must not free it.
  return &*loaded;
}

}  // namespace tessaly::appdir
