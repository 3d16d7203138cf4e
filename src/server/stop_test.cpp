#include "server/stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/testing.h"

namespace tessaly::server {
namespace {

// A serving process held outside serving (here in an open of a FIFO that nobody ever writes, as
// a start-up step once was) still ends on SIGTERM or SIGINT, with the status and the line of a
// cancelled server. The child runs WatchStop as the server does; the test waits at most 30 s for
// it, so a regression fails instead of hanging the run.
TEST(WatchStop, ASignalEndsAProcessHeldOutsideServing) {
  for (const int sig : {SIGTERM, SIGINT}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    core::testing::TempDir dir;
    const std::string fifo = dir / "held";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int ready[2], err[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(err[1], 2);
      WatchStop();
      (void)!::write(ready[1], "r", 1);
      ::open(fifo.c_str(), O_RDONLY);  // held: no writer ever comes
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(err[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, sig);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the process did not end after " << name;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string log;
    char buf[256];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) log.append(buf, n);
    ::close(ready[0]);
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(log, "[Tessaly] server error: serving cancelled by signal " + name +
                       " (the server did not stop by itself; ended)\n");
  }
}

}  // namespace
}  // namespace tessaly::server
