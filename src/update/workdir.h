// The private working folder of one installation: "tessaly-update-XXXXXX" (mode 0700) in a base
// folder, holding the download and the unpacked archive. The process at work holds an exclusive
// flock on the folder for as long as it uses it, so a folder whose lock can be taken belongs to
// an installation that ended without cleaning up (killed, or the machine went down): the next
// installation removes it.
#pragma once

#include <filesystem>
#include <vector>

#include "core/files.h"
#include "core/folder_lock.h"
#include "core/result.h"

namespace tessaly::update {

inline constexpr char kWorkDirPrefix[] = "tessaly-update-";

class WorkDir {
 public:
  // A new locked folder in base. Fails with "create update folder in <base>: <cause>".
  static core::Result<WorkDir> Make(const std::filesystem::path& base);
  WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)), lock_(std::move(o.lock_)) {
    o.path_.clear();
  }
  WorkDir& operator=(WorkDir&&) = delete;
  // Removes the folder with its content, then lets go of the lock.
  ~WorkDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  WorkDir(std::filesystem::path p, core::FolderLock lock)
      : path_(std::move(p)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  core::FolderLock lock_;
};

// Removes from base the working folders that no process holds: only folders (not links) of this
// user named kWorkDirPrefix and six more characters, as WorkDir::Make names them; nothing else.
// Returns those removed; one that cannot be removed is left for the next call.
std::vector<std::filesystem::path> RemoveLeftoverWorkDirs(const std::filesystem::path& base);

}  // namespace tessaly::update
