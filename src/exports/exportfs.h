// Internal to exports: the file-system side of the exports folder (exports_posix.cpp,
// exports_windows.cpp). listExports (exports.h) lives there too.
#pragma once

#include <cstdint>
#include <string>

#include "core/files.h"
#include "exports/exports.h"

namespace tessaly::exports {

// What openExport learned about the file it opened.
struct OpenedInfo {
  int64_t size = 0;
  FileStamp stamp;
};

// Opens the file name of the exports folder for reading if it is a regular file there, fills
// info, and fills path with its full path for messages. The name is never followed when it is
// a link ("read <path>: is a symbolic link; only plain files in the exports folder are read"). A
// missing folder reads as a missing file. Other errors: "open <path>: ...", "read <path>: is a
// directory", "read <path>: not a regular file".
[[nodiscard]] core::Result<core::UniqueFd> openExport(const std::string& name, OpenedInfo* info,
                                                      std::string* path);

// The entry at path as it is now, not following a link; a missing entry is kMissing. Errors:
// "stat <path>: <cause>".
[[nodiscard]] core::Result<ExportEntry> statEntry(const std::string& path);

}  // namespace tessaly::exports
