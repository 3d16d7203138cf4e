// The read-only lock: a switch for show day that every Tessaly process of this user obeys, set and
// lifted with `tessaly --read-only on|off` or the menu-bar application's "Read-only" item, read
// afresh before every write (safety::ReadOnly), so running servers follow it without a restart.
//
// The lock is the file read-only.json in Tessaly's state folder (paths::StateDir():
// $TESSALY_STATE_DIR, else the user's configuration folder / Tessaly), the folder of
// settings.json, which the server, the command line and the application all derive from the
// same home folder. Its content is a two-space indented JSON object without a final line feed:
// {"changed_at": "<RFC 3339>", "read_only": true|false}. It is replaced through a temporary file
// beside it and a rename, so a reader sees the old content or the new, never a mix.
//
// Reading fails closed: a missing file (or state folder) means off; a file that cannot be read,
// is not such an object, or a state folder that cannot be located means on, and the state says
// why. All functions may be called from any thread.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "core/result.h"

namespace tessaly::safety {

inline constexpr char kReadOnlyLockFile[] = "read-only.json";

struct LockState {
  bool on = false;
  bool present = false;  // the file exists
  std::string path;      // the lock file; empty when the state folder cannot be located
  std::string problem;   // why the lock counts as on although nobody set it; empty otherwise
  std::chrono::system_clock::time_point changedAt{};  // when it was last switched; zero if unknown
};

// The lock file's path: paths::StateDir() / read-only.json, or StateDir's error.
[[nodiscard]] core::Result<std::string> ReadOnlyLockPath();

// The lock as the file says now (see above). Never fails: a problem turns the lock on.
LockState ReadLock();

// Switches the lock: creates the state folder when needed (paths::EnsureStateDir) and replaces
// the file atomically, with changed_at = now. Errors name the folder or file and the cause.
[[nodiscard]] core::Status SetReadOnlyLock(bool on);

// `tessaly --read-only on|off|status` with the arguments after the flag:
// - on, off: switch the lock; print what it now does and how to switch it back; exit 0, or the
//   failure on err and exit 1;
// - status: print whether writes are refused and which switch (the lock, MA3_READ_ONLY of this
//   environment) sets it; exit 0;
// - anything else (none, two, another word): the usage on err, exit 2.
int RunReadOnly(const std::vector<std::string>& options, std::ostream& out, std::ostream& err);

}  // namespace tessaly::safety
