// POSIX: SIGINT and SIGTERM through sigwait on a thread of their own.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/log.h"
#include "server/stop.h"

namespace tessaly::server {
namespace {

// How long the process may take to end by itself once asked to stop.
constexpr std::chrono::seconds kStopGrace{3};

}  // namespace

int WatchStop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write (EFBIG) instead of ending us
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::thread([set, wfd = fds[1]] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    const std::string why =
        std::string("serving cancelled by signal ") + (sig == SIGINT ? "SIGINT" : "SIGTERM");
    (void)!::write(wfd, why.data(), why.size());
    // Serving takes the note at once and the process ends. One that is still here when the grace
    // period is over is held somewhere else (a start-up step, a file that blocks): it ends now,
    // with the status and the line of a cancelled server.
    std::this_thread::sleep_for(kStopGrace);
    core::ServerLog("server error: " + why + " (the server did not stop by itself; ended)");
    ::_exit(1);
  }).detach();
  return fds[0];
}

}  // namespace tessaly::server
