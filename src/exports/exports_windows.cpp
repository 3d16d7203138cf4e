// The exports folder on Windows. Entries that are reparse points (symbolic links, junctions)
// are refused like links on POSIX; a file's stamp is its volume, file index, size, last write
// and change times.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/files.h"
#include "core/sys.h"
#include "core/win32.h"
#include "exports/exportfs.h"

namespace tessaly::exports {
namespace {

// Reads the exports folder through Win32: one entry point opens a file for reading, one describes
// a single path, and one lists the folder. Opening and describing look twice, first at the path's
// attributes to sort out links and directories, then at a handle from which the stamp is read.
// Listing opens no files and relies on what the directory search reports. Nothing is kept between
// calls, and handles are closed here unless a returned descriptor takes them over.
int64_t ticks(const LARGE_INTEGER& t) { return static_cast<int64_t>(t.QuadPart) * 100; }

// The stamp of an open file, or false.
bool stampOf(HANDLE h, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  // Two queries are needed: the first gives volume, index and size, but only FileBasicInfo carries
  // the change time. out stays untouched if either fails.
  if (!::GetFileInformationByHandle(h, &info) ||
      !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  out.dev = info.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined; high 1 and low 2
  // give 0x100000002.
  out.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  out.mtimeNs = ticks(basic.LastWriteTime);
  out.ctimeNs = ticks(basic.ChangeTime);
  return true;
}

// Attributes of path without following a reparse point at it.
bool attributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data, DWORD& err) {
  if (::GetFileAttributesExW(core::Widen(path).c_str(), GetFileExInfoStandard, &data)) return true;
  err = ::GetLastError();
  return false;
}

bool missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

// info and path must not be null. path is set before any check, so callers have it on failure too.
core::Result<core::UniqueFd> openExport(const std::string& name, OpenedInfo* info,
                                        std::string* path) {
  const std::string dir = exportsDir();
  *path = core::JoinPath(dir, name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  DWORD err = 0;
  if (!attributesOf(*path, data, err)) {
    // A missing folder and a missing file give the same error.
    return core::Fail(core::WinError("open " + *path, missing(err) ? ERROR_FILE_NOT_FOUND : err));
  }
  auto isLink = [&] {
    return core::Fail("read " + *path +
                      ": is a symbolic link; only plain files in the exports folder are read");
  };
  // Tested before the directory bit because a junction carries both and must be reported as a
  // link.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return isLink();
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return core::Fail(core::ErrnoError("read " + *path, EISDIR));
  }
  // The reparse point itself is opened, never what it leads to; the handle's own attributes
  // decide, so a link put in place since the look above is refused too.
  const HANDLE h = ::CreateFileW(core::Widen(*path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return core::Fail(core::WinError("open " + *path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION opened;
  if (::GetFileInformationByHandle(h, &opened) &&
      (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(h);
    return isLink();
  }
  // Pipes and devices stop at the type check; a disk file whose stamp cannot be read gets the same
  // message.
  if (::GetFileType(h) != FILE_TYPE_DISK || !stampOf(h, info->stamp)) {
    ::CloseHandle(h);
    return core::Fail("read " + *path + ": not a regular file");
  }
  info->size = info->stamp.size;
  // On success the descriptor owns h, and closing it closes the handle, so CloseHandle belongs
  // only on the failure path.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return core::Fail(core::ErrnoError("open " + *path, errno));
  }
  return core::UniqueFd(fd);
}

core::Result<ExportEntry> statEntry(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  DWORD err = 0;
  if (!attributesOf(path, data, err)) {
    // A missing path is an answer, not an error: the default entry.
    if (missing(err)) return ExportEntry{};
    return core::Fail(core::WinError("stat " + path, err));
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return ExportEntry{ExportEntry::kLink, {}};
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ExportEntry{ExportEntry::kOther, {}};
  // Asking only for attributes lets the stamp be read even while another program holds the file
  // without sharing it.
  const HANDLE h = ::CreateFileW(core::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = ::GetLastError();
    // The file can vanish between the two looks.
    if (missing(err)) return ExportEntry{};
    return core::Fail(core::WinError("stat " + path, err));
  }
  ExportEntry e{ExportEntry::kRegular, {}};
  const bool ok = stampOf(h, e.stamp);
  ::CloseHandle(h);
  if (!ok) return ExportEntry{ExportEntry::kOther, {}};
  return e;
}

core::Result<std::vector<ExportFile>> listExports() {
  const std::string dir = exportsDir();
  std::vector<ExportFile> files;
  WIN32_FIND_DATAW fd;
  const HANDLE find = ::FindFirstFileW(core::Widen(core::JoinPath(dir, "*")).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // A folder that does not exist yet lists as empty.
    if (missing(err) || err == ERROR_NO_MORE_FILES) return files;
    return core::Fail(core::WinError("open " + dir, err));
  }
  do {
    // This also drops the "." and ".." entries that the "*" pattern finds.
    if (fd.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      continue;
    }
    ULARGE_INTEGER write;
    write.LowPart = fd.ftLastWriteTime.dwLowDateTime;
    write.HighPart = fd.ftLastWriteTime.dwHighDateTime;
    // File times count 100 ns from 1601-01-01.
    const auto since1601 = std::chrono::duration<int64_t, std::ratio<1, 10000000>>(write.QuadPart);
    // Shifts the epoch to 1970: 116444736015000000 ticks become 1.5 s, stored as 1 s after the
    // floor.
    const auto unixTime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            since1601 - std::chrono::seconds(11644473600LL)));
    files.push_back(
        {core::Narrow(fd.cFileName),
         static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow),
         std::chrono::floor<std::chrono::seconds>(unixTime)});
  } while (::FindNextFileW(find, &fd));
  // Read before FindClose, which may overwrite it; the loop ends alike on exhaustion and on
  // failure.
  const DWORD err = ::GetLastError();
  ::FindClose(find);
  // A listing cut short is discarded, not returned as if complete.
  if (err != ERROR_NO_MORE_FILES) return core::Fail(core::WinError("readdirent " + dir, err));
  std::sort(files.begin(), files.end(),
            [](const ExportFile& a, const ExportFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace tessaly::exports
