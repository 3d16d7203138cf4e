#include "mcp/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include <csignal>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/sys.h"

namespace tessaly::mcp {
namespace {

using namespace std::chrono_literals;

constexpr size_t kPipeBytes = 1 << 16;

// A pipe of kPipeBytes; SIGPIPE ignored, as the server does, so a write to a closed pipe fails.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
#ifdef _WIN32
    EXPECT_EQ(::_pipe(fds, kPipeBytes, _O_BINARY | _O_NOINHERIT), 0);
#else
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::pipe(fds), 0);
#ifdef F_SETPIPE_SZ
    ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
#endif
#endif
  }
  ~Pipe() {
    CloseReader();
    CloseWriter();
  }
  void CloseReader() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void CloseWriter() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  // Everything up to end of file.
  std::string ReadAll() {
    std::string all;
    char buf[8192];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }
};

// Lines "<writer> <seq> <padding>" split back into each writer's sequence numbers; a line that
// is not whole fails the test.
std::map<int, std::vector<int>> sequences(const std::string& all) {
  std::map<int, std::vector<int>> out;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = all.substr(start, nl - start);
    int writer = -1, seq = -1;
    EXPECT_EQ(std::sscanf(line.c_str(), "%d %d ", &writer, &seq), 2) << line;
    const std::string pad = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    EXPECT_EQ(pad, std::string(pad.size(), 'a' + static_cast<char>(seq % 26))) << line;
    out[writer].push_back(seq);
  }
  EXPECT_EQ(start, all.size()) << "output ends inside a line";
  return out;
}

std::string line(int writer, int seq, size_t pad) {
  return std::to_string(writer) + " " + std::to_string(seq) + " " +
         std::string(pad, 'a' + static_cast<char>(seq % 26));
}

std::vector<int> upTo(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

// Writers putting at once, held and not, long lines and short: each line whole, each writer's
// lines in its order, beforeWrite run.
TEST(OutputQueue, LinesFromManyWritersStayWholeAndInOrder) {
  Pipe pipe;
  std::string all;
  std::thread reader([&] { all = pipe.ReadAll(); });
  std::atomic<int> before{0};
  constexpr int kWriters = 6, kLines = 300;
  {
    OutputQueue out(
        pipe.fds[1], [&] { ++before; }, 16 << 10);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kLines; ++i) out.Put(line(w, i, (i * 37 % 5000)), (i + w) % 3 == 0);
      });
    }
    for (auto& t : writers) t.join();
    out.Close();
    EXPECT_FALSE(out.Broken());
  }
  pipe.CloseWriter();
  reader.join();
  const auto seqs = sequences(all);
  ASSERT_EQ(seqs.size(), static_cast<size_t>(kWriters));
  for (const auto& [w, seq] : seqs) EXPECT_EQ(seq, upTo(kLines)) << "writer " << w;
  EXPECT_GE(before.load(), 1);
}

// A reader that does not read holds the writers back once maxPending bytes are queued; Close
// while they wait returns only after every line went out, and none is lost.
TEST(OutputQueue, SlowReaderHoldsWritersBackAndCloseLosesNothing) {
  Pipe pipe;
  constexpr size_t kMax = 8 << 10, kLine = 1000;
  constexpr int kWriters = 3, kLines = 200;
  OutputQueue out(pipe.fds[1], nullptr, kMax);
  std::atomic<int> put{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        out.Put(line(w, i, kLine - 10), true);
        ++put;
      }
    });
  }
  // Wait until the writers are held back: no line put for 300 ms.
  for (int last = -1, waited = 0; put.load() != last && waited < 30000; waited += 300) {
    last = put.load();
    std::this_thread::sleep_for(300ms);
  }
  const size_t queued = static_cast<size_t>(put.load()) * kLine;
  EXPECT_LT(queued, kPipeBytes + 2 * (kMax + kLine) + kWriters * kLine)
      << "writers were not held back";
  std::thread closer([&] { out.Close(); });
  std::this_thread::sleep_for(100ms);  // Close waits for the reader too
  std::string all;
  std::thread reader([&] { all = pipe.ReadAll(); });
  closer.join();
  for (auto& t : writers) t.join();
  pipe.CloseWriter();
  reader.join();
  EXPECT_FALSE(out.Broken());
  const auto seqs = sequences(all);
  ASSERT_EQ(seqs.size(), static_cast<size_t>(kWriters));
  for (const auto& [w, seq] : seqs) EXPECT_EQ(seq, upTo(kLines)) << "writer " << w;
}

// A reader that goes away while writers wait breaks the output: every writer returns, Close
// returns, later lines are dropped without waiting.
TEST(OutputQueue, ReaderGoneReleasesWaitingWriters) {
  Pipe pipe;
  OutputQueue out(pipe.fds[1], nullptr, 4 << 10);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 500; ++i) out.Put(line(w, i, 1000), w % 2 == 0);
    });
  }
  std::this_thread::sleep_for(200ms);
  pipe.CloseReader();
  for (auto& t : writers) t.join();
  EXPECT_TRUE(out.Broken());
  out.Put("after", false);
  out.Close();
  EXPECT_TRUE(out.Broken());
}

}  // namespace
}  // namespace tessaly::mcp
