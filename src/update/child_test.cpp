/*
 * Checks how the result of a finished child process becomes either a report or one error sentence.
 * The first test feeds DecodeChildRun hand-built results, so time-outs and kills need no real
 * process; the second runs real commands through RunChild to show that the limit and a failed
 * start reach the caller as messages. The last one covers loading libcurl at run time, both
 * through the uncached LoadCurl with other library names and through the shared Curl table.
 */
#include "update/child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "update/curl_lib.h"

namespace tessaly::update {
namespace {

using ::testing::HasSubstr;
using Stopped = core::ProcessResult::Stopped;

core::ProcessResult Exited(int status, std::string out, std::string err = "") {
  core::ProcessResult r;
  r.exitStatus = status;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

// The signal is SIGKILL whatever the reason, so the reason alone tells a kill by the runner from
// one by someone else: with kNo the expected message names signal 9.
core::ProcessResult Killed(Stopped why, std::string out = "") {
  core::ProcessResult r;
  r.signal = SIGKILL;
  r.stopped = why;
  r.out = std::move(out);
  return r;
}

// What the application makes of each way a child can end. The good answers are the child's own
// encoding, so a change on either side shows here.
TEST(ChildReportTest, DecodesEveryWayAChildEnds) {
  ChildReport upToDate{.running = "0.7.0",
                       .version = std::nullopt,
                       .bundled = false,
                       .location = "/home/u/.local/share/tessaly",
                       .status = "You're up to date (v0.7.0).",
                       .installing = "",
                       .target = ""};
  ChildReport installing = upToDate;
  installing.version = "0.7.1";
  installing.bundled = true;
  installing.status = "Version 0.7.1 is available (you have 0.7.0).";
  installing.installing = "0.7.1";
  installing.target = "/home/u/.local/share/tessaly";
  // Also serves as output that must not count: cut in half, with exit status 1, or from a killed
  // child, this report has to end in an error.
  const std::string good = EncodeChildReport(installing);

  struct Case {
    const char* name;
    core::ProcessResult run;
    std::optional<ChildReport> report;  // nullopt: fails
    std::string error;
  };
  // A stop reason or a signal outranks complete output, and a non-zero status outranks a report
  // that says ok. Where the error quotes stderr it takes the first line, so "boom" is kept and
  // "more" is dropped.
  const Case cases[] = {
      {"up to date", Exited(0, EncodeChildReport(upToDate) + "\n"), upToDate, ""},
      {"installing", Exited(0, good + "\n"), installing, ""},
      {"failed check, its message unchanged",
       Exited(1,
              EncodeChildFailure("manifest: HTTP 404", "Update check failed: manifest: HTTP 404")),
       std::nullopt, "manifest: HTTP 404"},
      {"garbage", Exited(0, "Segmentation fault\n"), std::nullopt,
       "the update check gave an unreadable answer: not one JSON object"},
      {"no output", Exited(0, ""), std::nullopt,
       "the update check gave an unreadable answer: no output"},
      {"truncated", Exited(0, good.substr(0, good.size() / 2)), std::nullopt,
       "the update check gave an unreadable answer: not one JSON object"},
      {"wrong type",
       Exited(0, R"({"ok":true,"running":"0.7.0","version":7,"bundled":false,)"
                 R"("location":"x","status":"y"})"),
       std::nullopt, "the update check gave an unreadable answer: no version"},
      {"failure without a message", Exited(1, R"({"ok":false})"), std::nullopt,
       "the update check failed (exit status 1)"},
      {"success with exit status 1", Exited(1, good, "boom\nmore"), std::nullopt,
       "the update check failed (exit status 1): boom"},
      {"exit status without an answer", Exited(127, "", "tessaly: unknown option --json\n"),
       std::nullopt, "the update check failed (exit status 127): tessaly: unknown option --json"},
      {"time-out", Killed(Stopped::kTimedOut), std::nullopt,
       "the update check did not finish within 25 s"},
      {"too much output", Killed(Stopped::kTooMuchOutput, std::string(100, 'x')), std::nullopt,
       "the update check wrote more than 65536 bytes"},
      {"stopped on quit", Killed(Stopped::kCancelled, good), std::nullopt,
       "the update check was stopped: TessaLY is quitting"},
      {"killed by another", Killed(Stopped::kNo, good), std::nullopt,
       "the update check was killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is passed for the wording alone, as the run is already over: the 25 s of the
    // time-out message comes from it.
    auto got = DecodeChildRun(c.run, "the update check", kChildCheckTimeout);
    if (c.report) {
      // Has to be fatal, since the lines below read through got; a failure here ends the test and
      // the remaining cases do not run.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->running, c.report->running);
      EXPECT_EQ(got->version, c.report->version);
      EXPECT_EQ(got->bundled, c.report->bundled);
      EXPECT_EQ(got->location, c.report->location);
      EXPECT_EQ(got->status, c.report->status);
      EXPECT_EQ(got->installing, c.report->installing);
      EXPECT_EQ(got->target, c.report->target);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// The child really run: a child that never ends is stopped at the limit, and one that cannot
// start says so.
TEST(ChildReportTest, RunChildStopsAndNamesItsChild) {
  // 200 ms against a 30 s sleep keeps the test short. The expected text says 1 s, so a limit below
  // a second is rounded up instead of being shown as 0.
  auto stuck =
      RunChild("/bin/sh", {"-c", "sleep 30"}, "the update check", std::chrono::milliseconds(200));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().Message(), "the update check did not finish within 1 s");
  auto missing = RunChild("/nonexistent/tessaly", {}, "the update", kChildUpdateTimeout);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(),
              HasSubstr("the update could not start: start /nonexistent/tessaly"));
}

// libcurl is loaded at first use; what cannot be loaded is an error that names the library.
TEST(CurlLoaderTest, NamesTheLibraryAndTheCause) {
  auto absent = internal::LoadCurl("libtessaly-absent.so.4");
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error().Message(),
              HasSubstr("the update check needs libcurl (libtessaly-absent.so.4): "));
  EXPECT_THAT(absent.error().Message(), HasSubstr("libtessaly-absent.so.4: cannot open"));
  auto other = internal::LoadCurl("libm.so.6");  // loads, but is not libcurl
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().Message(), HasSubstr("the update check needs libcurl (libm.so.6): "));
  // curl_global_init is the first symbol the table asks for; its name in the message shows that
  // the cause is a missing function and not a failed load.
  EXPECT_THAT(other.error().Message(), HasSubstr("curl_global_init"));
  // Needs the system's libcurl on the machine that runs the test.
  auto real = Curl();
  ASSERT_TRUE(real) << real.error().Message();
  EXPECT_NE((*real)->easy_init, nullptr);
}

}  // namespace
}  // namespace tessaly::update
