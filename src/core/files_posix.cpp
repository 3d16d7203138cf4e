// POSIX file-system calls behind core/files.h: folders, whole-file reads, atomic replacement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "core/files_internal.h"

namespace tessaly::core {

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir " + path, ENOTDIR));
  }
  // Create the parent first; the path without trailing slashes and its last element.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (end > 0 && slash != std::string::npos && slash > 0) {
    size_t pend = slash;
    while (pend > 1 && path[pend - 1] == '/') --pend;
    if (auto s = MkdirAll(path.substr(0, pend), mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Lost a race with another creator, or path ends in "." or "..": fine when a folder is there.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir " + path, err));
  }
  return {};
}

FileStamp StampOf(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& m = st.st_mtimespec;
  const struct timespec& c = st.st_ctimespec;
#else
  const struct timespec& m = st.st_mtim;
  const struct timespec& c = st.st_ctim;
#endif
  auto ns = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
  };
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), ns(m), ns(c)};
}

Result<std::optional<FileStamp>> StampAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return Fail(ErrnoError("stat " + path, errno));
  }
  return StampOf(st);
}

Result<std::string> ReadFile(const std::string& path, const ReadOptions& options) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore the flag.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    const int err = errno;
    struct stat lst;
    if (!options.followLinks && (err == ELOOP || err == EMLINK) &&
        ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      const std::string_view why =
          options.refusalNote.empty() ? "not reading through it" : options.refusalNote;
      return Fail("read " + path + ": is a symbolic link; " + std::string(why));
    }
    return Fail(ErrnoError("open " + path, err));
  }
  return ReadOpenFile(fd.get(), path, options);
}

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder so that a rename inside it survives a crash. Best effort.
void syncFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Result<std::string> WriteTempBeside(const std::string& path, std::string_view data,
                                    const AtomicWriteOptions& options) {
  std::string tmp;
  UniqueFd fd;
  if (options.tempPrefix.empty()) {
    tmp = path + ".tmp";
    // A stale temporary file must not lend its mode or owner; start from a fresh one.
    ::unlink(tmp.c_str());
    fd = UniqueFd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode));
    if (!fd.valid()) return Fail(ErrnoError("open " + tmp, errno));
  } else {
    tmp = JoinPath(folderOf(path), options.tempPrefix + "XXXXXX");
    fd = UniqueFd(::mkstemp(tmp.data()));
    if (!fd.valid()) {
      return Fail(ErrnoError("open " + JoinPath(folderOf(path), options.tempPrefix) + "*", errno));
    }
  }
  auto fail = [&](Error e) {
    fd.Close();
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (::fchmod(fd.get(), options.mode) != 0) return fail(ErrnoError("chmod " + tmp, errno));
  if (auto st = WriteAll(fd.get(), data, tmp); !st) return fail(std::move(st.error()));
  if (::fsync(fd.get()) != 0) return fail(ErrnoError("sync " + tmp, errno));
  if (int err = fd.Close(); err != 0) return fail(ErrnoError("close " + tmp, err));
  return tmp;
}

Status RenameOver(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("rename " + tmp + " " + path, err));
  }
  syncFolder(folderOf(path));
  return {};
}

}  // namespace tessaly::core
