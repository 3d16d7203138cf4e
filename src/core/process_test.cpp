#include "core/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/testing.h"

namespace tessaly::core {
namespace {

using testing::FakePrograms;
using ::testing::HasSubstr;
using testing::ReadText;
using ::testing::StartsWith;

TEST(RunProcessTest, CollectsBothStreamsAndTheExitStatus) {
  auto res = RunProcess(
      "sh", {"-c", "printf 'out %s' \"$1\"; printf 'err' >&2; exit 3", "sh", "arg with blanks"});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->out, "out arg with blanks");
  EXPECT_EQ(res->err, "err");
  EXPECT_EQ(res->exitStatus, 3);
  EXPECT_FALSE(res->Success());
}

// Both streams far larger than a pipe's buffer: a runner that reads one stream to its end
// before the other, or waits before reading, would hang here.
TEST(RunProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto res = RunProcess(
      "sh", {"-c",
             "i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789; "
             "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done"});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->out.size(), 3000u * 41);
  EXPECT_EQ(res->err.size(), 3000u * 41);
  EXPECT_TRUE(res->Success());
}

TEST(RunProcessTest, StandardInputIsEmpty) {
  auto res = RunProcess("cat", {});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->out, "");
  EXPECT_TRUE(res->Success());
}

TEST(RunProcessTest, FindsProgramsOnTheCurrentPath) {
  FakePrograms fakes;
  fakes.Add("tessaly-fake-tool", "echo fake");
  auto res = RunProcess("tessaly-fake-tool", {"-x", "a b"});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->out, "fake\n");
  EXPECT_THAT(fakes.Calls(), ::testing::ElementsAre("tessaly-fake-tool [-x] [a b]"));
}

TEST(RunProcessTest, AMissingProgramIsAnError) {
  auto res = RunProcess("tessaly-no-such-program", {});
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Message(), StartsWith("start tessaly-no-such-program: "));
}

TEST(RunCommandTest, FailureMessages) {
  struct Case {
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 4", "sh: exit status 4"},
      {"echo '  first line' >&2; echo second >&2; exit 1", "sh: exit status 1: first line"},
      {"kill -9 $$", "sh: killed by signal 9"},
  };
  for (const Case& c : cases) {
    auto st = RunCommand("sh", {"-c", c.script});
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.script;
    } else {
      ASSERT_FALSE(st) << c.script;
      EXPECT_EQ(st.error().Message(), c.want);
    }
  }
}

TEST(StartDetachedTest, RunsInANewSessionWithoutWaiting) {
  core::testing::TempDir tmp;
  const std::string out = tmp / "sid";
  // The child waits until the test has seen the call return, then reports its session.
  const std::string go = tmp / "go";
  ASSERT_TRUE(StartDetached(
      "sh", {"-c", "while [ ! -e '" + go + "' ]; do sleep 0.05; done; ps -o sid= -p $$ > '" + out +
                       ".part' && mv '" + out + ".part' '" + out + "'"}));
  testing::WriteText(go, "");
  // Waits for the file itself; the bound only stops a broken child from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::access(out.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::string sid = ReadText(out);
  ASSERT_THAT(sid, ::testing::Not(StartsWith("<unreadable")));
  EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0)));
}

// Within limits: a program that ends in time is collected as by RunProcess; one that runs too
// long (with its output open or closed) or writes too much is killed, and what it wrote up to
// the bound is kept.
TEST(RunProcessWithinTest, StopsAtTheTimeLimitOrTheOutputBound) {
  using Stopped = ProcessResult::Stopped;
  struct Case {
    const char* name;
    std::string script;
    int timeoutMs;
    Stopped stopped;
    std::string out;
    int exitStatus;
  };
  const Case cases[] = {
      {"ends in time", "echo hi; echo oops >&2; exit 3", 10'000, Stopped::kNo, "hi\n", 3},
      {"runs too long", "echo started; exec sleep 30", 300, Stopped::kTimedOut, "started\n", -1},
      {"writes too much", "yes abc", 10'000, Stopped::kTooMuchOutput, std::string(1000, '?'), -1},
      {"closes its output, then runs on", "echo started; exec >&- 2>&-; exec sleep 30", 300,
       Stopped::kTimedOut, "started\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = RunProcessWithin("/bin/sh", {"-c", c.script},
                                ProcessLimits{std::chrono::milliseconds(c.timeoutMs), 1000});
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->stopped, c.stopped);
    EXPECT_EQ(res->exitStatus, c.exitStatus);
    if (c.stopped == Stopped::kNo) {
      EXPECT_EQ(res->out, c.out);
      EXPECT_EQ(res->err, "oops\n");
    } else {
      EXPECT_EQ(res->signal, SIGKILL);
    }
    if (c.stopped == Stopped::kTimedOut) {
      EXPECT_EQ(res->out, c.out);
    } else if (c.stopped == Stopped::kTooMuchOutput) {
      ASSERT_EQ(res->out.size(), 1000u);
      EXPECT_EQ(res->out.substr(0, 8), "abc\nabc\n");
    }
  }
}

// A cancel flag that turns true ends the run within moments, whether the program still has its
// output open or has closed it and runs on.
TEST(RunProcessWithinTest, ACancelFlagEndsTheRun) {
  for (const char* script :
       {"echo started; exec sleep 30", "echo started; exec >&- 2>&-; exec sleep 30"}) {
    SCOPED_TRACE(script);
    std::atomic<bool> cancel{false};
    std::thread flip([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel = true;
    });
    auto res = RunProcessWithin("/bin/sh", {"-c", script},
                                ProcessLimits{std::chrono::seconds(60), 1000, &cancel});
    flip.join();
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->stopped, ProcessResult::Stopped::kCancelled);
    EXPECT_EQ(res->signal, SIGKILL);
    EXPECT_EQ(res->out, "started\n");
  }
}

TEST(StartDetachedTest, AMissingProgramIsAnError) {
  auto st = StartDetached("tessaly-no-such-program", {});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("start tessaly-no-such-program"));
}

}  // namespace
}  // namespace tessaly::core
