// ma3sim: the grandMA3 console simulator. Listens for OSC command lines, executes them against
// an in-memory show and runs the console plugin installed under the home folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"
#include "osc_input.h"
#include "show_load.h"
#include "simulator.h"

namespace {

using namespace tessaly::ma3sim;

int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_stop{false};

void OnSignal(int) {
  g_stop = true;
  char c = 1;
  [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

void Print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::expected<std::unique_ptr<Show>, std::string> MakeShow(const Options& o) {
  if (!o.show.empty()) return LoadShowFile(o.show);
  if (o.fixtures || o.sequences || o.cues) {
    return GeneratedShow(o.fixtures.value_or(100), o.sequences.value_or(10), o.cues.value_or(10));
  }
  return DemoShow();
}

int Run(const Options& o) {
  auto show = MakeShow(o);
  if (!show) {
    std::fprintf(stderr, "ma3sim: %s\n", show.error().c_str());
    return 1;
  }
  std::string home = o.home;
  if (home.empty()) {
    const char* h = std::getenv("HOME");
    home = h ? h : ".";
  }
  auto osc = OscInput::Open(o.host, o.port);
  if (!osc) {
    std::fprintf(stderr, "ma3sim: %s\n", osc.error().c_str());
    return 1;
  }

  if (pipe(g_signalPipe) != 0) {
    std::perror("ma3sim: pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Started in the background of an interactive shell, reading the terminal fails (EIO)
  // instead of stopping the process.
  signal(SIGTTIN, SIG_IGN);

  SimOptions so;
  so.home = home;
  so.answerDelayMs = o.answerDelayMs;
  so.ignoreTriggers = o.ignoreTriggers;
  so.pluginTimeLimit = std::chrono::milliseconds(o.pluginTimeoutMs);
  so.stopRequested = [] { return g_stop.load(); };
  Simulator sim(std::move(*show), so, Print);

  const Show& s = sim.show();
  Print("[ma3sim] show \"" + s.name + "\": " + std::to_string(s.SubfixtureCount()) + " fixtures, " +
        std::to_string(s.Sequences().Children().size()) + " sequences, " +
        std::to_string(s.Macros().Children().size()) + " macros; plugins from " +
        sim.library().Folder().string());
  for (const std::string& name : o.importPlugins) {
    Feedback fb = sim.ImportPlugin(name);
    if (!fb.ok) {
      std::fprintf(stderr, "ma3sim: --import-plugin %s: %s\n", name.c_str(), fb.text.c_str());
      return 1;
    }
    Print("[ma3sim] " + OneLine(fb.text));
  }

  // With a prefix the console processes only messages under /<prefix> and drops the others
  // without a word; the simulator says in its log what it dropped.
  const std::string prefix = o.oscPrefix.empty() ? std::string() : "/" + o.oscPrefix;
  const std::string address = prefix + o.address;
  Print("ma3sim listening on " + osc->bound() + " (" + address + ")");

  bool watchStdin = true;
  std::string stdinBuf;
  while (!g_stop) {
    pollfd fds[3] = {{osc->fd(), POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}, {0, POLLIN, 0}};
    int n = poll(fds, watchStdin ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("ma3sim: poll");
      return 1;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      osc->Drain(
          [&](const OscMessage& m) {
            if (!prefix.empty() && m.path != prefix && m.path.rfind(prefix + "/", 0) != 0) {
              Print("[ma3sim] dropped OSC message to " + OneLine(m.path) + " (outside the prefix " +
                    prefix + ")");
            } else if (m.path != address) {
              Print("[ma3sim] ignored OSC message to " + OneLine(m.path) + " (not " + address +
                    ")");
            } else if (m.types != "s") {
              Print("[ma3sim] ignored OSC message to " + m.path + " with arguments ," +
                    OneLine(m.types) + " (expected one string)");
            } else {
              sim.Execute(m.strings.front());
            }
          },
          [](std::string_view err) { Print("[ma3sim] ignored datagram: " + std::string(err)); });
    }
    if (watchStdin && fds[2].revents != 0) {
      char buf[4096];
      ssize_t got = read(0, buf, sizeof buf);
      if (got > 0) {
        stdinBuf.append(buf, static_cast<size_t>(got));
        size_t nl;
        while ((nl = stdinBuf.find('\n')) != std::string::npos) {
          std::string line = stdinBuf.substr(0, nl);
          stdinBuf.erase(0, nl + 1);
          if (line.find_first_not_of(" \t\r") != std::string::npos) sim.Execute(line);
        }
      } else if (got == 0) {
        if (stdinBuf.find_first_not_of(" \t\r") != std::string::npos) sim.Execute(stdinBuf);
        stdinBuf.clear();
        watchStdin = false;
        if (o.exitOnStdinEof) break;
      } else if (errno != EINTR && errno != EAGAIN) {
        watchStdin = false;  // unreadable (not open, or a terminal we do not own): ignore it
      }
    }
  }
  Print("[ma3sim] stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would be handed to the next socket or file opened; keep
  // 0, 1 and 2 taken so that the OSC socket is never mistaken for standard input.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = ParseOptions(args);
  if (!opts) {
    std::fprintf(stderr, "ma3sim: %s\n%s", opts.error().c_str(), kUsage);
    return 2;
  }
  if (opts->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (opts->printDemoShow) {
    std::string_view text = DemoShowText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  return Run(*opts);
}
