// The updater's command-line roles, for scripts and for people without a tray.
#pragma once

#include <ostream>

namespace tessaly::update {

// `tessaly --check-update`: checks for a newer release and writes the About tab's status line
// (StatusLine) and a line feed to out. Exit status 0 when the check completed, 1 when it failed.
int RunCheckUpdate(std::ostream& out);

// `tessaly --update`: the same check; when an update is available and this executable runs from
// the installed application, installs it (Apply, relaunching the new version with
// `--check-update`) and says so. Exit status 0 when the check completed and, where an install
// was started, it started; 1 otherwise ("Update failed: <message>" after the status line). The
// caller must end the process promptly after a successful start: the replacement script waits
// for it.
int RunUpdate(std::ostream& out);

}  // namespace tessaly::update
