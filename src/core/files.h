// Small file-system helpers with errors as values. Messages name the operation and the path in
// front of the system's text: "open /x/settings.json: permission denied".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tessaly::core {

// Tag of the errors that ErrnoError makes from ENOENT; tested by IsNotExist.
inline constexpr char kNotExistTag[] = "file does not exist";

// True when err, or any error it wraps, says that a file or folder does not exist.
inline bool IsNotExist(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Tag() == kNotExistTag) return true;
  }
  return false;
}

// Owns one file descriptor and closes it on destruction (errors then ignored). Movable only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and returns close's errno (0 on success, also when nothing was open).
  int Close();

 private:
  int fd_ = -1;
};

// dir and name joined by one "/"; name alone when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);

// Creates path and any missing parents with mode (less the umask). Succeeds when path already
// is a folder; fails with "mkdir <path>: not a directory" when it is something else.
[[nodiscard]] Status MkdirAll(const std::string& path, mode_t mode = 0755);

// What stands at a path. A symbolic link at the path's last component is the entry itself and is
// never followed; on Windows every reparse point there (link, junction) counts as a link.
enum class EntryKind { kMissing, kRegular, kLink, kDirectory, kFifo, kOther };

// The kind of entry at path. A missing entry (or a missing folder on the way) is kMissing; any
// other failure to look is an error: "stat <path>: <cause>".
[[nodiscard]] Result<EntryKind> EntryKindAt(const std::string& path);

// The kind in words, for messages: "nothing", "a plain file", "a symbolic link", "a folder",
// "a FIFO (named pipe)", "a special file (a device or socket)".
std::string_view DescribeKind(EntryKind kind);

// What tells one version of a file from another: its identity and its change times. A file
// rewritten in place, or replaced, gets a different stamp.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of what path leads to, taken without opening it: a caller that keeps what it read
// with the stamp of that moment reads again only when the stamp changes. None when nothing is
// there (an error for which IsNotExist holds would be the read's outcome too). An error when it
// cannot be looked at, and always on Windows (where a look costs as much as a read and the file
// index needs an open): the caller then reads.
[[nodiscard]] Result<std::optional<FileStamp>> StampAt(const std::string& path);
#ifndef _WIN32
// The stamp in a status that stat, lstat or fstat filled.
FileStamp StampOf(const struct stat& st);
#endif

// How ReadFile opens and reads the file.
struct ReadOptions {
  // False: a symbolic link at the path is refused, never followed.
  bool followLinks = true;
  // More than this many bytes fails with "read <path>: larger than <N MiB, or N bytes>; not
  // read", without reading past the bound (a file that grows while it is read included); 0 reads
  // any size.
  int64_t maxBytes = 0;
  // When set, every refused kind of entry (a link, a folder, a FIFO or device) fails with
  // "read <path>: is a symbolic link; <note>" or "read <path>: not a regular file; <note>": the
  // caller's word on what belongs there.
  std::string_view refusalNote = {};
};

// The whole content of the regular file at path. The file is opened without waiting, so a FIFO
// or device there fails at once ("read <path>: not a regular file") instead of waiting for a
// writer; a folder fails with "read <path>: is a directory". With followLinks false a link at
// path is refused: "read <path>: is a symbolic link; not reading through it". A missing file
// fails with an error for which IsNotExist holds. See ReadOptions for the bound and the note.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path,
                                           const ReadOptions& options = {});

// Creates or truncates the regular file at path in place (a new file gets mode, less the umask)
// and writes data; no temporary file. A link at path is never followed ("write <path>: is a
// symbolic link; not writing through it") and a FIFO or other special file never waited on
// ("write <path>: not a regular file"); nothing is written then. Other errors: "open <path>: ...",
// the write, "close <path>: ...".
[[nodiscard]] Status WriteFileInPlace(const std::string& path, std::string_view data,
                                      mode_t mode = 0644);

// Writes all of data to fd, continuing after short writes and EINTR. what names the file in
// the error ("write <what>: ...").
[[nodiscard]] Status WriteAll(int fd, std::string_view data, std::string_view what);

// How WriteFileAtomic and WriteTempBeside write.
struct AtomicWriteOptions {
  // The exact permission bits of the new file (the umask plays no part).
  mode_t mode = 0644;
  // Empty: the temporary file is path + ".tmp" (a stale one is removed first); for writers that
  // take turns, under a lock. Otherwise every call gets a name of its own in path's folder, this
  // prefix and six random characters, so concurrent writers never share one.
  std::string tempPrefix;
};

// Replaces the file at path with data so that a reader or a crash sees the old content or the
// new, never a mix: WriteTempBeside, then RenameOver. On failure path is unchanged and the
// temporary file removed. Errors: "open <temporary file>: <cause>" (a unique name shows as
// <folder>/<prefix>*), the write, "sync", "close" or "rename <tmp> <path>: <cause>".
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data,
                                     const AtomicWriteOptions& options);
[[nodiscard]] inline Status WriteFileAtomic(const std::string& path, std::string_view data,
                                            mode_t mode = 0644) {
  return WriteFileAtomic(path, data, AtomicWriteOptions{.mode = mode, .tempPrefix = {}});
}

// The first half of WriteFileAtomic: writes data to the temporary file beside path (named as
// options say) with exactly options.mode, flushed to disk, and returns its name. On failure
// nothing is left behind.
[[nodiscard]] Result<std::string> WriteTempBeside(const std::string& path, std::string_view data,
                                                  const AtomicWriteOptions& options);

// The second half: renames tmp over path and flushes the folder so that the rename survives a
// crash. On failure tmp is removed and path untouched.
[[nodiscard]] Status RenameOver(const std::string& tmp, const std::string& path);

}  // namespace tessaly::core
