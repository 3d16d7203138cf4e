// libarchive's reader, loaded with dlopen when an archive is first unpacked, so that a process
// that never installs an update (the menu-bar application) never maps it. The functions are
// libarchive's own (their types come from its headers); only these are used.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "core/result.h"

namespace tessaly::appdir {

struct ArchiveApi {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_format_zip) read_support_format_zip;
  decltype(&archive_read_open_filename) read_open_filename;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_error_string) error_string;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_perm) entry_perm;
  decltype(&archive_entry_size) entry_size;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_symlink) entry_symlink;
  decltype(&archive_entry_symlink_utf8) entry_symlink_utf8;
};

// The system's libarchive ("libarchive.so.13"; "libarchive.2.dylib" on macOS), loaded on the first
// call, from any thread; later calls return the same table, or the same error: "unpacking the
// update needs libarchive (<name>): <cause>".
[[nodiscard]] core::Result<const ArchiveApi*> Archive();

namespace internal {
// Loads the library `name` and resolves the table from it, without caching: "unpacking the update
// needs libarchive (<name>): <dlerror>" when it cannot be loaded or lacks one of the functions.
[[nodiscard]] core::Result<ArchiveApi> LoadArchive(const char* name);
}  // namespace internal

}  // namespace tessaly::appdir
