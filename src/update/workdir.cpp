#include "update/workdir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tessaly::update {
namespace fs = std::filesystem;
namespace {

// The folder at path, opened without following a link, and locked (waiting when wait).
core::Result<core::FolderLock> OpenLocked(const fs::path& path, bool wait) {
  core::FolderLock::Options opts{.noFollow = true};
  if (!wait) opts.deadline = std::chrono::steady_clock::time_point::min();
  return core::FolderLock::Take(path.string(), opts);
}

// True when path still names the folder open at fd.
bool StillThere(const fs::path& path, int fd) {
  struct stat byPath, byFd;
  return ::lstat(path.c_str(), &byPath) == 0 && ::fstat(fd, &byFd) == 0 &&
         byPath.st_dev == byFd.st_dev && byPath.st_ino == byFd.st_ino;
}

}  // namespace

core::Result<WorkDir> WorkDir::Make(const fs::path& base) {
  RemoveLeftoverWorkDirs(base);
  // Another installation's clean-up may take the new folder for a leftover in the moment before
  // it is locked; it is then gone once the lock is had, and a new one is made.
  for (int attempt = 0;; ++attempt) {
    std::string name = kWorkDirPrefix;
    name += "XXXXXX";
    std::string pattern = (base / name).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return core::Fail(core::ErrnoError("create update folder in " + base.string(), errno));
    }
    auto lock = OpenLocked(pattern, true);
    if (lock && StillThere(pattern, lock->fd())) return WorkDir(pattern, std::move(*lock));
    if (attempt == 10) {
      return core::Fail("create update folder in " + base.string() +
                        ": it was removed as soon as it was made");
    }
  }
}

WorkDir::~WorkDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::vector<fs::path> RemoveLeftoverWorkDirs(const fs::path& base) {
  std::vector<fs::path> candidates, removed;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // mkdtemp's six characters after the prefix, and nothing more.
    if (name.starts_with(kWorkDirPrefix) &&
        name.size() == std::string_view(kWorkDirPrefix).size() + 6) {
      candidates.push_back(it->path());
    }
  }
  for (const fs::path& p : candidates) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    auto lock = OpenLocked(p, false);
    if (!lock || !StillThere(p, lock->fd())) continue;
    fs::remove_all(p, ec);
    if (!ec) removed.push_back(p);
  }
  return removed;
}

}  // namespace tessaly::update
