// processRunning from the process table in /proc ($TESSALY_PROC_DIR when set: tests give a fake
// table there): no process launch, so the setup snapshot that the application takes every few
// seconds stays well under a millisecond.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/env.h"
#include "setup/claude_internal.h"

namespace tessaly::setup {

namespace {

// The kernel keeps this many bytes of a process's name in comm.
constexpr size_t kCommBytes = 15;

// Up to size bytes of path (relative to dirFd) into buf; the count read, or -1 when the file
// cannot be opened or read (a process that ended meanwhile).
ssize_t readSmall(int dirFd, const std::string& path, char* buf, size_t size) {
  const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return static_cast<ssize_t>(got);
}

bool isProcessId(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

}  // namespace

bool processNameMatches(std::string_view name, std::string_view comm, std::string_view cmdline) {
  if (name.size() <= kCommBytes) return comm == name;
  if (comm != name.substr(0, kCommBytes)) return false;
  std::string_view program = cmdline.substr(0, cmdline.find('\0'));
  if (const size_t slash = program.rfind('/'); slash != std::string_view::npos) {
    program.remove_prefix(slash + 1);
  }
  return program == name;
}

bool processRunningIn(const std::string& procRoot, std::initializer_list<std::string_view> names) {
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return false;
  const int dirFd = ::dirfd(dir);
  bool found = false;
  char comm[64];
  std::string cmdline;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!isProcessId(entry->d_name)) continue;
    const std::string base = entry->d_name;
    const ssize_t n = readSmall(dirFd, base + "/comm", comm, sizeof comm);
    if (n <= 0) continue;
    std::string_view c(comm, static_cast<size_t>(n));
    if (c.ends_with('\n')) c.remove_suffix(1);
    bool cmdlineRead = false;
    for (std::string_view name : names) {
      if (name.size() <= kCommBytes) {
        found = c == name;
      } else if (c == name.substr(0, kCommBytes)) {
        if (!cmdlineRead) {
          cmdline.resize(4096);
          const ssize_t m = readSmall(dirFd, base + "/cmdline", cmdline.data(), cmdline.size());
          cmdline.resize(m < 0 ? 0 : static_cast<size_t>(m));
          cmdlineRead = true;
        }
        found = processNameMatches(name, c, cmdline);
      }
      if (found) break;
    }
  }
  ::closedir(dir);
  return found;
}

bool anyProcessRunning(std::initializer_list<std::string_view> names) {
  const std::string table = core::Getenv("TESSALY_PROC_DIR");
  return processRunningIn(table.empty() ? "/proc" : table, names);
}

bool processRunning(const std::string& name) { return anyProcessRunning({name}); }

}  // namespace tessaly::setup
