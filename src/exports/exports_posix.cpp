// The exports folder on POSIX file systems: opened relative to the folder, links never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "exports/exportfs.h"

namespace tessaly::exports {
namespace {

std::chrono::system_clock::time_point modified(const struct stat& st) {
#ifdef __APPLE__
  const time_t secs = st.st_mtimespec.tv_sec;
#else
  const time_t secs = st.st_mtim.tv_sec;
#endif
  return std::chrono::system_clock::from_time_t(secs);
}

}  // namespace

// Opens the file name of the exports folder for reading if it is a regular file there, and
// fills path with its full path for messages. The folder itself may be reached through links;
// the name is opened relative to it and never followed when it is a link, so nothing outside the
// folder is read through a name inside it.
core::Result<core::UniqueFd> openExport(const std::string& name, OpenedInfo* info,
                                        std::string* path) {
  const std::string dir = exportsDir();
  *path = core::JoinPath(dir, name);
  core::UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.valid()) {
    // A missing folder reads as a missing file: the name is what the caller asked for.
    if (errno == ENOENT) return core::Fail(core::ErrnoError("open " + *path, ENOENT));
    return core::Fail(core::ErrnoError("open " + dir, errno));
  }
  // O_NONBLOCK: a FIFO or device must not hold the caller; regular files ignore the flag.
  core::UniqueFd fd(
      ::openat(dirFd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) {
    const int err = errno;
    struct stat lst;
    if ((err == ELOOP || err == EMLINK) &&
        ::fstatat(dirFd.get(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(lst.st_mode)) {
      return core::Fail("read " + *path +
                        ": is a symbolic link; only plain files in the exports folder are read");
    }
    return core::Fail(core::ErrnoError("open " + *path, err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return core::Fail(core::ErrnoError("stat " + *path, errno));
  if (S_ISDIR(st.st_mode)) return core::Fail(core::ErrnoError("read " + *path, EISDIR));
  if (!S_ISREG(st.st_mode)) return core::Fail("read " + *path + ": not a regular file");
  *info = {static_cast<int64_t>(st.st_size), core::StampOf(st)};
  return fd;
}

core::Result<ExportEntry> statEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ExportEntry{};
    return core::Fail(core::ErrnoError("stat " + path, errno));
  }
  if (S_ISLNK(st.st_mode)) return ExportEntry{ExportEntry::kLink, {}};
  if (!S_ISREG(st.st_mode)) return ExportEntry{ExportEntry::kOther, {}};
  return ExportEntry{ExportEntry::kRegular, core::StampOf(st)};
}

core::Result<std::vector<ExportFile>> listExports() {
  const std::string dir = exportsDir();
  std::vector<ExportFile> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return files;
    return core::Fail(core::ErrnoError("open " + dir, errno));
  }
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      files.push_back({std::move(name), static_cast<int64_t>(st.st_size), modified(st)});
    }
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return core::Fail(core::ErrnoError("readdirent " + dir, readErr));
  std::sort(files.begin(), files.end(),
            [](const ExportFile& a, const ExportFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace tessaly::exports
