// Windows file-system calls behind core/files.h. Paths are UTF-8 and may use "/" or "\" as
// separators. Permission modes are not applied: Windows has no owner/group/other bits.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "core/files.h"
#include "core/files_internal.h"
#include "core/sys.h"
#include "core/win32.h"

namespace tessaly::core {
namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// The attributes of path, or INVALID_FILE_ATTRIBUTES with GetLastError() set.
DWORD attributes(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

int openFile(const std::string& path, int flags, int mode = _S_IREAD | _S_IWRITE) {
  return ::_wopen(Widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

Status MkdirAll(const std::string& path, mode_t) {
  if (const DWORD a = attributes(path); a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(ErrnoError("mkdir " + path, ENOTDIR));
  }
  size_t end = path.size();
  while (end > 1 && isSep(path[end - 1])) --end;
  const size_t slash = end == 0 ? std::string::npos : path.find_last_of("/\\", end - 1);
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':') {
    size_t pend = slash;
    while (pend > 1 && isSep(path[pend - 1])) --pend;
    if (auto s = MkdirAll(path.substr(0, pend), 0755); !s) return s;
  }
  if (!::CreateDirectoryW(Widen(path).c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    // Lost a race with another creator: fine when a folder is there.
    if (const DWORD a = attributes(path);
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      return {};
    }
    return Fail(WinError("mkdir " + path, err));
  }
  return {};
}

Result<std::optional<FileStamp>> StampAt(const std::string& path) {
  return Fail("stat " + path + ": no stamp is taken on Windows; read the file");
}

Result<std::string> ReadFile(const std::string& path, const ReadOptions& options) {
  UniqueFd fd(options.followLinks ? openFile(path, _O_RDONLY)
                                  : ::openNoFollow(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    struct stat lst;
    if (!options.followLinks && err == ELOOP && ::lstat(path.c_str(), &lst) == 0 &&
        S_ISLNK(lst.st_mode)) {
      const std::string_view why =
          options.refusalNote.empty() ? "not reading through it" : options.refusalNote;
      return Fail("read " + path + ": is a symbolic link; " + std::string(why));
    }
    return Fail(ErrnoError("open " + path, err));
  }
  return ReadOpenFile(fd.get(), path, options);
}

Result<std::string> WriteTempBeside(const std::string& path, std::string_view data,
                                    const AtomicWriteOptions& options) {
  std::string tmp;
  UniqueFd fd;
  if (options.tempPrefix.empty()) {
    tmp = path + ".tmp";
    ::_wunlink(Widen(tmp).c_str());
    fd = UniqueFd(openFile(tmp, _O_WRONLY | _O_CREAT | _O_TRUNC));
    if (!fd.valid()) return Fail(ErrnoError("open " + tmp, errno));
  } else {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && !fd.valid() && err == EEXIST; ++attempt) {
      tmp = JoinPath(folderOf(path), options.tempPrefix);
      for (int i = 0; i < 6; ++i) tmp.push_back(kChars[pick(gen)]);
      fd = UniqueFd(openFile(tmp, _O_WRONLY | _O_CREAT | _O_EXCL));
      err = fd.valid() ? 0 : errno;
    }
    if (!fd.valid()) {
      return Fail(ErrnoError("open " + JoinPath(folderOf(path), options.tempPrefix) + "*", err));
    }
  }
  auto fail = [&](Error e) {
    fd.Close();
    ::_wunlink(Widen(tmp).c_str());
    return Fail(std::move(e));
  };
  if (auto st = WriteAll(fd.get(), data, tmp); !st) return fail(std::move(st.error()));
  if (::_commit(fd.get()) != 0) return fail(ErrnoError("sync " + tmp, errno));
  if (int err = fd.Close(); err != 0) return fail(ErrnoError("close " + tmp, err));
  return tmp;
}

Status RenameOver(const std::string& tmp, const std::string& path) {
  // One call that replaces an existing file; the write-through flag returns only once the
  // rename is on disk. Another writer replacing the same file at the same moment makes the rename
  // fail for a moment (access denied, sharing violation): try again for up to about a second.
  const std::wstring from = Widen(tmp), to = Widen(path);
  DWORD err = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION &&
        err != ERROR_LOCK_VIOLATION) {
      break;
    }
    if (const DWORD a = attributes(path);
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      break;  // a folder stays in the way
    }
    ::Sleep(10);
  }
  ::_wunlink(from.c_str());
  return Fail(WinError("rename " + tmp + " " + path, err));
}

}  // namespace tessaly::core
