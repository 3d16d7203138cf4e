// The updater as a child process. The menu-bar application never loads libcurl, libarchive or
// OpenSSL's network code: it runs its own executable with `--check-update --json` or
// `--update --wait-pid <its pid> --json`, and reads one JSON object from the child's standard
// output:
//
//   completed  {"ok": true, "running": "0.7.0", "version": "0.7.1" | null, "bundled": true,
//               "location": "<install location>", "status": "<StatusLine>"
//               [, "installing": "0.7.1", "target": "<installed folder>"]}   (exit status 0)
//   failed     {"ok": false, "error": "<message>", "status": "<StatusLine or Update failed: …>"}
//                                                                              (exit status 1)
//
// "bundled" says whether the child runs from the installed app, the one copy that can install an
// update (IsBundled), the same whether or not a newer version exists. "installing" is present
// only when `--update` started an installation; `--update` also fails ("ok": false) when the
// installation could not start. Every text that came from the manifest or a server is
// TerminalSafe (update/cli.h) in both forms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/result.h"

namespace tessaly::update {

// What a child reported.
struct ChildReport {
  std::string running;                 // the child's running version
  std::optional<std::string> version;  // a newer version; nullopt when up to date
  bool bundled = false;                // whether the child runs from the installed app (IsBundled)
  std::string location;                // InstallLocationText()
  std::string status;                  // the About tab's status line
  std::string installing;              // the version whose installation started, else empty
  std::string target;                  // the folder it replaces, with installing
};

// The child's JSON line for a completed run.
std::string EncodeChildReport(const ChildReport& report);
// The child's JSON line for a failure with message (status: the line people read).
std::string EncodeChildFailure(std::string_view message, std::string_view status);

// The bounds the application gives a child. Checks: the manifest's 15 s and a margin for the
// process start. Installations: that check, the download's 600 s, then unpacking and staging.
inline constexpr std::chrono::milliseconds kChildCheckTimeout{25'000};
inline constexpr std::chrono::milliseconds kChildUpdateTimeout{15'000 + 600'000 + 60'000};
inline constexpr size_t kChildMaxOutput = 64 * 1024;

// The report of a child run by RunProcessWithin for `what` ("the update check", "the update")
// within timeout. The child's own failure is its message unchanged; the others are
//   "<what> did not finish within <n> s"          timed out (and was killed)
//   "<what> wrote more than <n> bytes"            output beyond the bound (and was killed)
//   "<what> was stopped: TessaLY is quitting"     the caller's cancel flag turned true (killed)
//   "<what> was killed by signal <n>"             ended by a signal of another's
//   "<what> failed (exit status <n>): <stderr's first line>"   no readable answer, non-zero exit
//   "<what> gave an unreadable answer: <cause>"   garbage, a cut-off or wrongly typed object
[[nodiscard]] core::Result<ChildReport> DecodeChildRun(const core::ProcessResult& run,
                                                       std::string_view what,
                                                       std::chrono::milliseconds timeout);

// Runs `executable args` within timeout and kChildMaxOutput, and decodes it as above; a child
// that cannot be started is "<what> could not start: <cause>". The child is killed once
// *cancel (when given) turns true.
[[nodiscard]] core::Result<ChildReport> RunChild(const std::string& executable,
                                                 const std::vector<std::string>& args,
                                                 std::string_view what,
                                                 std::chrono::milliseconds timeout,
                                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace tessaly::update
