// processRunning on macOS from the kernel's process list through libproc: no process launch.
// A name matches as pgrep -x matches it: the process's short name (its command, cut to
// MAXCOMLEN bytes); a longer name is compared with the last component of the executable's path.
#include <libproc.h>
#include <sys/param.h>

#include <string>
#include <string_view>
#include <vector>

#include "setup/claude_internal.h"

namespace tessaly::setup {

bool anyProcessRunning(std::initializer_list<std::string_view> names) {
  std::vector<pid_t> pids(1024);
  int count = 0;
  for (;;) {
    const int bytes =
        ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (bytes <= 0) return false;
    count = bytes / static_cast<int>(sizeof(pid_t));
    if (static_cast<size_t>(count) < pids.size()) break;
    pids.resize(pids.size() * 2);  // the list may have been cut: ask again with more room
  }
  char shortName[2 * MAXCOMLEN + 1];
  char path[PROC_PIDPATHINFO_MAXSIZE];
  for (int i = 0; i < count; ++i) {
    if (pids[i] <= 0) continue;
    const int len = ::proc_name(pids[i], shortName, sizeof shortName);
    if (len <= 0) continue;  // ended meanwhile, or not ours to inspect
    const std::string_view comm(shortName, static_cast<size_t>(len));
    for (std::string_view name : names) {
      if (comm == name) return true;
      if (name.size() > MAXCOMLEN && name.starts_with(comm) &&
          ::proc_pidpath(pids[i], path, sizeof path) > 0) {
        std::string_view program(path);
        if (const size_t slash = program.rfind('/'); slash != std::string_view::npos) {
          program.remove_prefix(slash + 1);
        }
        if (program == name) return true;
      }
    }
  }
  return false;
}

bool processRunning(const std::string& name) { return anyProcessRunning({name}); }

}  // namespace tessaly::setup
