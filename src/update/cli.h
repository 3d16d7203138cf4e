// The updater's command-line roles, for scripts, for people without a tray, and for the menu-bar
// application, which runs them as its child (update/child.h) with `--json`.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::update {

// text made safe to print on a terminal: every character that is not printable (Unicode
// categories L, M, N, P, S and the ASCII space; so C0 and C1 controls, DEL, line and paragraph
// separators, bidirectional and other format characters) is replaced by its escape, \xNN for
// an ASCII one and \uNNNN or \UNNNNNNNN otherwise, and each byte of invalid UTF-8 by \xNN.
// Everything else, the backslash included, is kept. Texts from the manifest or a server reach
// the roles' output only through this.
std::string TerminalSafe(std::string_view text);

// `tessaly --check-update [--json]`: checks for a newer release and writes the About tab's status
// line (StatusLine) and a line feed to out; with --json, the child report of update/child.h
// instead, whose "bundled" says whether this executable runs from the installed app, whether or
// not an update was found. Exit status 0 when the check completed, 1 when it failed, 2 for an
// unknown option (with a message on err).
int RunCheckUpdate(const std::vector<std::string>& options, std::ostream& out, std::ostream& err);

// `tessaly --update [--wait-pid <pid>] [--json]`: the same check; when an update is available and
// this executable runs from the installed application, installs it (Apply) and says so. Without
// --wait-pid the swap waits for this process and relaunches the new version with
// `--check-update`; with it (the application's form) the swap waits for process <pid> and starts
// the new version as the menu-bar application. Exit status 0 when the check completed and, where
// an install was started, it started; 1 otherwise ("Update failed: <message>" after the status
// line); 2 for a bad option. The caller must end the process promptly after a successful start:
// the replacement script waits for it.
int RunUpdate(const std::vector<std::string>& options, std::ostream& out, std::ostream& err);

}  // namespace tessaly::update
