/*
 * Implements descriptor ownership, path joining, complete writes, entry checks, in-place writes
 * and the bounded read loop. Reading works on a descriptor that the caller has already opened, and
 * checks what that descriptor refers to before taking any bytes. In-place writing opens the path
 * itself, checks the descriptor, then writes and closes, each step able to end in an error. Atomic
 * writing only chains WriteTempBeside and RenameOver, passing the temporary name from one to the
 * other.
 */
#include "core/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/files_internal.h"
#include "core/sys.h"

namespace tessaly::core {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { Close(); }

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // A lone "/" survives the trimming, so "/" and "c" give "/c", while "/a/b//" and "c" give
  // "/a/b/c".
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Status WriteAll(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write " + std::string(what), errno));
    }
    // A write of zero bytes sets no errno and makes no progress; EIO ends what could be an endless
    // loop.
    if (n == 0) return Fail(ErrnoError("write " + std::string(what), EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<EntryKind> EntryKindAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    // ENOTDIR means a parent on the way is not a folder, so nothing can stand at path.
    if (err == ENOENT || err == ENOTDIR) return EntryKind::kMissing;
    return Fail(ErrnoError("stat " + path, err));
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
#ifdef S_ISFIFO
  if (S_ISFIFO(st.st_mode)) return EntryKind::kFifo;
#endif
  return EntryKind::kOther;
}

std::string_view DescribeKind(EntryKind kind) {
  switch (kind) {
    case EntryKind::kMissing:
      return "nothing";
    case EntryKind::kRegular:
      return "a plain file";
    case EntryKind::kLink:
      return "a symbolic link";
    case EntryKind::kDirectory:
      return "a folder";
    case EntryKind::kFifo:
      return "a FIFO (named pipe)";
    case EntryKind::kOther:
      break;
  }
  return "a special file (a device or socket)";
}

Status WriteFileInPlace(const std::string& path, std::string_view data, mode_t mode) {
  // O_NONBLOCK: opening a FIFO must not wait for a reader; regular files ignore the flag.
  UniqueFd fd(
      ::openNoFollow(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, mode));
  if (!fd.valid()) {
    // Saved first, because EntryKindAt makes its own system call and may overwrite errno. The
    // second look only chooses the message.
    const int err = errno;
    Result<EntryKind> kind = EntryKindAt(path);
    if (kind && *kind == EntryKind::kLink) {
      return Fail("write " + path + ": is a symbolic link; not writing through it");
    }
    if (kind && (*kind == EntryKind::kFifo || *kind == EntryKind::kOther)) {
      return Fail("write " + path + ": not a regular file");
    }
    return Fail(ErrnoError("open " + path, err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError("stat " + path, errno));
  // Checks the opened descriptor, not the path: a FIFO that already has a reader opens without
  // error and is refused here.
  if (!S_ISREG(st.st_mode)) return Fail("write " + path + ": not a regular file");
  if (auto st = WriteAll(fd.get(), data, path); !st) return st;
  // An explicit close reports an error that the destructor would drop.
  if (int err = fd.Close(); err != 0) return Fail(ErrnoError("close " + path, err));
  return {};
}

Result<std::string> ReadOpenFile(int fd, const std::string& path, const ReadOptions& options) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) {
    if (!options.refusalNote.empty()) {
      return Fail("read " + path + ": not a regular file; " + std::string(options.refusalNote));
    }
    if (S_ISDIR(st.st_mode)) return Fail(ErrnoError("read " + path, EISDIR));
    return Fail("read " + path + ": not a regular file");
  }
  const uint64_t bound =
      options.maxBytes > 0 ? static_cast<uint64_t>(options.maxBytes) : UINT64_MAX;
  auto tooLarge = [&] {
    const uint64_t mib = uint64_t{1} << 20;
    const std::string size = bound % mib == 0 ? std::to_string(bound / mib) + " MiB"
                                              : std::to_string(bound) + " bytes";
    return Fail("read " + path + ": larger than " + size + "; not read");
  };
  // Refuses early by the reported size; the loop checks again because the file may grow.
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > bound) return tooLarge();
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past a bound is asked for, to tell a file that grew past it.
    const uint64_t room = bound == UINT64_MAX ? sizeof buf : bound - out.size() + 1;
    // With a bound of 10 and nothing read yet, room is 11: an 11th byte arriving proves the file
    // too large. The subtraction cannot wrap, since out never exceeds bound when the loop comes
    // round.
    const auto want = static_cast<unsigned>(std::min<uint64_t>(sizeof buf, room));
    const auto n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read " + path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > bound) return tooLarge();
  }
  return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view data,
                       const AtomicWriteOptions& options) {
  auto tmp = WriteTempBeside(path, data, options);
  // WriteTempBeside has already removed its temporary file on failure, so none is left to clean
  // up.
  if (!tmp) return Fail(std::move(tmp.error()));
  return RenameOver(*tmp, path);
}

}  // namespace tessaly::core
