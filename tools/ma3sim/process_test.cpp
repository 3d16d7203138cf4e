// The ma3sim program as a whole: start-up, the ready line, OSC input, the log, signals and
// standard input.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "plugin_library.h"
#include "test_support.h"

namespace tessaly::ma3sim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A child process with pipes on its standard streams; killed if still running at the end.
class Child {
 public:
  // Three pipes are made before the fork. The child moves its ends onto descriptors 0 to 2 and
  // executes the simulator; the parent keeps the opposite ends.
  explicit Child(const std::vector<std::string>& args, bool closeStdin = false) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The child must not keep in[1]: while it held a write end of its own standard input, it
      // would never see end of input there.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (closeStdin) close(0);
      std::vector<char*> argv;
      std::string bin = MA3SIM_BINARY;
      argv.push_back(bin.data());
      // argv holds pointers into bin and copy, so both have to live until execv and must not be
      // changed after their pointers are taken.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      // Reached when execv fails. _exit skips the exit handlers and stream flushing inherited from
      // the test process, and 127 shows up as the result of Wait.
      _exit(127);
    }
    // The parent drops the child's ends, so that reading standard output reports end of file once
    // the child's side is closed, instead of waiting for the time-out.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Child() {
    // A negative status_ means Wait has not collected the process yet. The waitpid after the kill
    // keeps it from staying behind as a zombie.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Reads standard output until a line satisfies pred; nullopt on time-out or end of output.
  std::optional<std::string> WaitLine(const std::function<bool(const std::string&)>& pred,
                                      std::chrono::milliseconds timeout = 5000ms) {
    // The deadline is set once, so lines that do not match cannot extend the wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl;
      // Lines already buffered are tested before more is read. Lines passed over are gone for
      // later calls, so a test must wait for lines in the order they are printed. What follows a
      // match stays in buf_ for the next call.
      while ((nl = buf_.find('\n')) != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        lines.push_back(line);
        if (pred(line)) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      // At end of output an unfinished last line stays in buf_ and is never offered to pred.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::optional<std::string> WaitFor(const std::string& exact) {
    return WaitLine([&](const std::string& l) { return l == exact; });
  }

  void Write(std::string_view text) {
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseStdin() {
    close(stdin_);
    // Marks the descriptor as closed, so the destructor does not close that number a second time.
    stdin_ = -1;
  }
  void Signal(int sig) { kill(pid_, sig); }

  // Exit code, or -1 when the process is still running after timeout. The default bound is
  // generous: the wait ends as soon as the process does.
  int Wait(std::chrono::milliseconds timeout = 60s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      // WNOHANG returns at once while the child runs, so the loop polls every 10 ms. After a
      // time-out status_ is still -1, and the process can be waited for again.
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // Death by a signal is reported the way a shell does it: an unhandled SIGTERM (15) gives
        // 143. A test that expects 0 after Signal therefore proves that the program caught the
        // signal and exited by itself.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string Stderr() {
    std::string out;
    char chunk[4096];
    // Without O_NONBLOCK the read loop would hang on a child that is still running. The result is
    // just what has been written so far, so tests that check error text call Wait first. Text
    // returned once is not returned again.
    fcntl(stderr_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(stderr_, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
  }

  // The complete lines WaitLine has taken from standard output, matching or not, in order. Tests
  // use it to look at the first line or to show that something was not printed.
  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  // Standard output that has been read but not yet split into lines.
  std::string buf_;
};

// Starts ma3sim on a free port and returns the port from its ready line.
int StartAndWaitReady(Child& c, const std::string& address = "/cmd") {
  const std::string prefix = "ma3sim listening on 127.0.0.1:";
  const std::string suffix = " (" + address + ")";
  auto line = c.WaitLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  EXPECT_TRUE(line.has_value()) << c.Stderr();
  // The length check requires at least one character between prefix and suffix and keeps the
  // substr below it in range. On failure the result is 0, which callers reject with ASSERT_GT.
  if (!line || line->size() <= prefix.size() + suffix.size() ||
      line->substr(line->size() - suffix.size()) != suffix) {
    ADD_FAILURE() << "ready line: " << line.value_or("");
    return 0;
  }
  // stoi stops at the first non-digit: from "8000 (/cmd)" it takes 8000.
  return std::stoi(line->substr(prefix.size()));
}

TEST(SimProcess, ExecutesOscCommandsAndRunsTheInstalledPlugin) {
  testing::TempDir home;
  testing::TempDir base;
  // The probe script has a placeholder for its shared folder. It is replaced with this test's own
  // temporary folder, where the request is written below and the response is read later. Both
  // files must be in place before the simulator starts, as the plugin is imported at start-up.
  std::string probe =
      testing::ReplaceAll(testing::ReadAll(std::string(MA3SIM_TESTDATA) + "/Probe.lua"),
                          "@MA3_SHARED_DIR@", base.path().string());
  testing::WriteAll(PluginFolder(home.path()) / "Probe.lua", probe);
  testing::WriteAll(base.path() / "request.txt", "return DataPool().Sequences[1].name");

  Child c({"--port", "0", "--home", home.path().string(), "--show",
           std::string(MA3SIM_TESTDATA) + "/small_show.json", "--import-plugin", "Probe"});
  int port = StartAndWaitReady(c);
  ASSERT_GT(port, 0);
  EXPECT_THAT(c.lines.front(), HasSubstr("[ma3sim] show \"Test Show\": 8 fixtures, 2 sequences"));

  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  // The messages go out together and their log lines are awaited below in the same order, because
  // WaitFor discards the lines it passes.
  lo_send(to, "/cmd", "s", "Fixture 1 Thru 3");
  lo_send(to, "/cmd", "s", "Bogus 1");
  lo_send(to, "/other", "s", "Fixture 1");
  lo_send(to, "/cmd", "i", 5);
  lo_send(to, "/cmd", "s", "Plugin \"Probe\"");
  lo_address_free(to);

  EXPECT_TRUE(c.WaitFor("[ma3sim] Fixture 1 Thru 3 -> ok (3 selected)"));
  EXPECT_TRUE(c.WaitFor("[ma3sim] Bogus 1 -> Error: Illegal command \"Bogus 1\""));
  EXPECT_TRUE(c.WaitFor("[ma3sim] ignored OSC message to /other (not /cmd)"));
  EXPECT_TRUE(
      c.WaitFor("[ma3sim] ignored OSC message to /cmd with arguments ,i (expected one string)"));
  EXPECT_TRUE(c.WaitFor("[ma3sim] Plugin \"Probe\" -> ok (Plugin \"Probe\" ran)"));
  // The response is read after the plugin's log line has been seen, so the plugin has finished by
  // then.
  EXPECT_EQ(testing::ReadAll(base.path() / "response.txt"), "v1 ok: Main");

  c.Write("Group 2\n");
  EXPECT_TRUE(c.WaitFor("[ma3sim] Group 2 -> ok (6 selected)"));  // adds to 1 Thru 3
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
  // Works after the exit too: the pipe keeps unread output until the parent reads it.
  EXPECT_TRUE(c.WaitFor("[ma3sim] stopped"));
}

// With the OSC line's prefix set the console processes only messages under /<prefix>; the
// rest is dropped, and the simulator's log says so.
TEST(SimProcess, OscPrefixDropsMessagesOutsideIt) {
  Child c({"--port", "0", "--home", "/nonexistent", "--osc-prefix", "tess"});
  int port = StartAndWaitReady(c, "/tess/cmd");
  ASSERT_GT(port, 0);
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  lo_send(to, "/cmd", "s", "Fixture 1");
  // Begins with the same letters as the prefix but is a different path part, so a plain comparison
  // of leading characters would wrongly let it through.
  lo_send(to, "/tessa/cmd", "s", "Fixture 2");
  lo_send(to, "/tess/other", "s", "Fixture 3");
  lo_send(to, "/tess/cmd", "s", "Fixture 4");
  lo_address_free(to);
  EXPECT_TRUE(c.WaitFor("[ma3sim] dropped OSC message to /cmd (outside the prefix /tess)"));
  EXPECT_TRUE(c.WaitFor("[ma3sim] dropped OSC message to /tessa/cmd (outside the prefix /tess)"));
  EXPECT_TRUE(c.WaitFor("[ma3sim] ignored OSC message to /tess/other (not /tess/cmd)"));
  EXPECT_TRUE(c.WaitFor("[ma3sim] Fixture 4 -> ok (1 selected)"));
  // Fixture 4 was sent last and its line has been seen, so a line for Fixture 1 would already be
  // in lines by now.
  for (const std::string& l : c.lines) EXPECT_EQ(l.find("Fixture 1 ->"), std::string::npos) << l;
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

TEST(SimProcess, EndsWhenStdinClosesIfAsked) {
  testing::TempDir home;
  Child c({"--port", "0", "--home", home.path().string(), "--exit-on-stdin-eof", "--fixtures", "20",
           "--sequences", "2", "--cues", "5"});
  ASSERT_GT(StartAndWaitReady(c), 0);
  EXPECT_THAT(c.lines.front(), HasSubstr("20 fixtures, 2 sequences"));
  c.Write("Fixture 20 At Full");  // no line feed: run at end of input
  c.CloseStdin();
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_TRUE(c.WaitFor("[ma3sim] Fixture 20 At Full -> ok (Dimmer 100 on 1 fixture)"));
}

TEST(SimProcess, KeepsRunningAfterStdinEndsAndStopsOnSigint) {
  Child c({"--port", "0", "--home", "/nonexistent"});
  ASSERT_GT(StartAndWaitReady(c), 0);
  c.CloseStdin();
  // -1 is the wanted result here: after 300 ms without standard input the process is still
  // running.
  EXPECT_EQ(c.Wait(300ms), -1);
  c.Signal(SIGINT);
  EXPECT_EQ(c.Wait(), 0);
}

TEST(SimProcess, ClosedStdinIsNotConfusedWithTheSocket) {
  // Standard input closed before exec reads as ended (it is reopened on /dev/null), so the
  // socket cannot take descriptor 0 and be watched as standard input.
  Child ends({"--port", "0", "--home", "/nonexistent", "--exit-on-stdin-eof"}, true);
  ASSERT_GT(StartAndWaitReady(ends), 0);
  EXPECT_EQ(ends.Wait(), 0);

  // The same closed input without --exit-on-stdin-eof: the process has to stay up and still answer
  // on its socket.
  Child serves({"--port", "0", "--home", "/nonexistent"}, true);
  int port = StartAndWaitReady(serves);
  ASSERT_GT(port, 0);
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  lo_send(to, "/cmd", "s", "Fixture 1");
  lo_address_free(to);
  EXPECT_TRUE(serves.WaitFor("[ma3sim] Fixture 1 -> ok (1 selected)"));
}

// Checks the exit codes along with the messages: 2 for arguments that are rejected, 1 when the
// arguments are fine but the show, the plugin or the port cannot be used.
TEST(SimProcess, StartUpFailures) {
  testing::TempDir dir;
  testing::WriteAll(dir.path() / "bad.json", "{\"macros\": [{\"no\": \"x\"}]}");
  Child bad({"--port", "0", "--show", (dir.path() / "bad.json").string()});
  EXPECT_EQ(bad.Wait(), 1);
  EXPECT_THAT(bad.Stderr(), HasSubstr("bad.json: macros[0].no: expected a number"));

  Child usage({"--port", "70000"});
  EXPECT_EQ(usage.Wait(), 2);
  EXPECT_THAT(usage.Stderr(), HasSubstr("--port: must be at most 65535"));

  Child slash({"--port", "0", "--osc-prefix", "a/b"});
  EXPECT_EQ(slash.Wait(), 2);
  EXPECT_THAT(slash.Stderr(), HasSubstr("--osc-prefix: a name without /"));

  Child noPlugin({"--port", "0", "--home", dir.path().string(), "--import-plugin", "Tessaly"});
  EXPECT_EQ(noPlugin.Wait(), 1);
  EXPECT_THAT(noPlugin.Stderr(),
              HasSubstr("--import-plugin Tessaly: Plugin \"Tessaly\" not found"));

  Child first({"--port", "0"});
  int port = StartAndWaitReady(first);
  ASSERT_GT(port, 0);
  // first is still running and holds the port, so the second process cannot bind it.
  Child second({"--port", std::to_string(port)});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_THAT(second.Stderr(), HasSubstr("Address already in use"));
}

}  // namespace
}  // namespace tessaly::ma3sim
