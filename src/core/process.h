// The process runner: every outside program Tessaly calls (osascript, open, pgrep, codesign,
// spctl, xattr, bash) goes through these functions, so tests can put fake programs of the same
// names first on PATH.
//
// A program name without a slash is looked up on the PATH of the moment of the call. The child
// gets /dev/null as standard input and inherits nothing else of ours but the environment. All
// functions may be called from any thread; they keep no state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"

namespace tessaly::core {

// How a finished program ended and what it wrote.
struct ProcessResult {
  int exitStatus = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string out;      // everything it wrote to standard output
  std::string err;      // everything it wrote to standard error
  // Set only by RunProcessWithin: why it killed the program (then signal is SIGKILL).
  enum class Stopped { kNo, kTimedOut, kTooMuchOutput, kCancelled } stopped = Stopped::kNo;

  bool Success() const { return exitStatus == 0; }
};

// Bounds of a program run by RunProcessWithin.
struct ProcessLimits {
  std::chrono::milliseconds timeout;  // from the start until the program has ended
  size_t maxOutput;                   // bytes kept of standard output, and of standard error
  // When set: once it reads true (looked at every 50 ms), the program is killed (kCancelled).
  const std::atomic<bool>* cancel = nullptr;
};

// Runs program with args and waits for it to end, collecting both output streams whole. Fails
// only when the program cannot be started ("start <program>: <cause>") or its output cannot
// be read; a non-zero exit status is a result, not an error. Blocks for as long as the program
// runs.
[[nodiscard]] Result<ProcessResult> RunProcess(const std::string& program,
                                               const std::vector<std::string>& args);

#ifndef _WIN32
// RunProcess within limits: a program whose streams are still open after limits.timeout, or that
// writes more than limits.maxOutput bytes to either stream, is killed with SIGKILL and waited for;
// the result then has `stopped` set, exitStatus -1 and the output read so far (at most maxOutput
// bytes each). Errors as RunProcess's. POSIX only.
[[nodiscard]] Result<ProcessResult> RunProcessWithin(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const ProcessLimits& limits);
#endif

// RunProcess that also counts a non-zero exit as a failure: "<program>: exit status <n>" (or
// "<program>: killed by signal <n>"), followed by ": <first line of its standard error>" when
// it wrote one.
[[nodiscard]] Status RunCommand(const std::string& program, const std::vector<std::string>& args);

// Starts program with args in a new session, detached from ours (standard input, output and
// error on /dev/null), and returns without waiting. A background thread reaps it when it ends.
// Fails with "start <program>: <cause>" when it cannot be started.
[[nodiscard]] Status StartDetached(const std::string& program,
                                   const std::vector<std::string>& args);

}  // namespace tessaly::core
