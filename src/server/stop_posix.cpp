// POSIX: SIGINT and SIGTERM through sigwait on a thread of their own.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "server/stop.h"

namespace tessaly::server {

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
    std::string why =
        std::string("serving cancelled by signal ") + (sig == SIGINT ? "SIGINT" : "SIGTERM");
    (void)!::write(wfd, why.data(), why.size());
  }).detach();
  return fds[0];
}

}  // namespace tessaly::server
