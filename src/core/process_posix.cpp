// POSIX process runner: posix_spawnp, pipes and waitpid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "core/files.h"
#include "core/process.h"

extern char** environ;

namespace tessaly::core {
namespace {

// A pipe whose two ends are closed on exec (the child gets its end through dup2 only).
core::Status makePipe(core::UniqueFd& readEnd, core::UniqueFd& writeEnd) {
  int fds[2];
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::Fail(core::ErrnoError("pipe", errno));
#else
  if (::pipe(fds) != 0) return core::Fail(core::ErrnoError("pipe", errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  readEnd = core::UniqueFd(fds[0]);
  writeEnd = core::UniqueFd(fds[1]);
  return {};
}

// argv for posix_spawn: program, then args; pointers into the given strings.
std::vector<char*> makeArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Owns posix_spawn's file actions and attributes for one launch.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child starts with default signal handling and no blocked signals, whatever the caller's
// threads have set up (the server blocks SIGINT and SIGTERM).
void resetSignals(posix_spawnattr_t& attr, short extraFlags) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(
      &attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

core::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                          SpawnSetup& setup) {
  std::vector<char*> argv = makeArgv(program, args);
  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return core::Fail(core::ErrnoError("start " + program, rc));
  return pid;
}

// Waits for pid, retrying on EINTR; fills the exit fields of res.
core::Status waitFor(pid_t pid, ProcessResult& res, const std::string& program) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return core::Fail(core::ErrnoError("wait for " + program, errno));
  }
  if (WIFEXITED(status)) {
    res.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.signal = WTERMSIG(status);
  }
  return {};
}

// How often a run with a cancel flag looks at it.
constexpr int kCancelPollMs = 50;

// Reads both pipes until each reaches end of file. With limits, stops early (and says why in
// res.stopped) at the deadline, when limits->cancel turns true, or when a stream brings more
// than limits->maxOutput bytes.
core::Status drain(core::UniqueFd& outFd, core::UniqueFd& errFd, ProcessResult& res,
                   const std::string& program, const std::optional<ProcessLimits>& limits,
                   std::chrono::steady_clock::time_point deadline) {
  char buf[8192];
  const auto cancelled = [&] { return limits && limits->cancel && limits->cancel->load(); };
  while (outFd.valid() || errFd.valid()) {
    if (cancelled()) {
      res.stopped = ProcessResult::Stopped::kCancelled;
      return {};
    }
    pollfd fds[2];
    nfds_t n = 0;
    core::UniqueFd* owners[2];
    std::string* sinks[2];
    if (outFd.valid()) {
      fds[n] = {outFd.get(), POLLIN, 0};
      owners[n] = &outFd;
      sinks[n++] = &res.out;
    }
    if (errFd.valid()) {
      fds[n] = {errFd.get(), POLLIN, 0};
      owners[n] = &errFd;
      sinks[n++] = &res.err;
    }
    int wait = -1;
    if (limits) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        res.stopped = ProcessResult::Stopped::kTimedOut;
        return {};
      }
      wait = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
          left.count(), limits->cancel ? kCancelPollMs : 60'000));
    }
    const int ready = ::poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::ErrnoError("read output of " + program, errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        size_t keep = static_cast<size_t>(got);
        if (limits && sinks[i]->size() + keep > limits->maxOutput) {
          sinks[i]->append(buf, limits->maxOutput - sinks[i]->size());
          res.stopped = ProcessResult::Stopped::kTooMuchOutput;
          return {};
        }
        sinks[i]->append(buf, keep);
      } else if (got == 0 || errno != EINTR) {
        owners[i]->Close();
      }
    }
  }
  return {};
}

// Waits until pid has ended (it is not reaped: waitFor does that); sets res.stopped instead when
// the deadline passes or limits.cancel turns true first.
void waitWithin(pid_t pid, std::chrono::steady_clock::time_point deadline,
                const ProcessLimits& limits, ProcessResult& res) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return;
    }
    if (limits.cancel && limits.cancel->load()) {
      res.stopped = ProcessResult::Stopped::kCancelled;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // It closed its output (or handed it to a child that ended) and runs on: the time limit
      // covers its whole run, not only its output.
      res.stopped = ProcessResult::Stopped::kTimedOut;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

core::Result<ProcessResult> run(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<ProcessLimits>& limits) {
  core::UniqueFd outRead, outWrite, errRead, errWrite;
  if (auto st = makePipe(outRead, outWrite); !st) return core::Fail(st.error());
  if (auto st = makePipe(errRead, errWrite); !st) return core::Fail(st.error());

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), 2);
  resetSignals(setup.attr, 0);

  auto pid = spawn(program, args, setup);
  // Our copies of the write ends must go, or the reads below would never see end of file.
  outWrite.Close();
  errWrite.Close();
  if (!pid) return core::Fail(pid.error());

  ProcessResult res;
  const auto deadline =
      std::chrono::steady_clock::now() + (limits ? limits->timeout : std::chrono::milliseconds(0));
  core::Status drained = drain(outRead, errRead, res, program, limits, deadline);
  if (limits && res.stopped == ProcessResult::Stopped::kNo)
    waitWithin(*pid, deadline, *limits, res);
  if (res.stopped != ProcessResult::Stopped::kNo) ::kill(*pid, SIGKILL);
  outRead.Close();
  errRead.Close();
  if (auto st = waitFor(*pid, res, program); !st) return core::Fail(st.error());
  if (!drained) return core::Fail(drained.error());
  return res;
}

}  // namespace

core::Result<ProcessResult> RunProcess(const std::string& program,
                                       const std::vector<std::string>& args) {
  return run(program, args, std::nullopt);
}

core::Result<ProcessResult> RunProcessWithin(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const ProcessLimits& limits) {
  return run(program, args, limits);
}

core::Status StartDetached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  short flags = 0;
#ifdef POSIX_SPAWN_SETSID
  flags = POSIX_SPAWN_SETSID;
#endif
  resetSignals(setup.attr, flags);
  auto pid = spawn(program, args, setup);
  if (!pid) return core::Fail(pid.error());
  std::thread([p = *pid] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tessaly::core
