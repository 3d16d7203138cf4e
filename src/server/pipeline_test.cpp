/*
 * Tests the write pipeline from a batch of lines to the tool result without a console. The
 * fixture's sink records lines and pauses instead of sending or waiting, a fake query interface
 * supplies the read-back answers, and a real command log is written to a temporary directory. A
 * typical test runs one batch and then compares the result text with the recorded sends, the log
 * entries and the queries asked. The recording members belong to the fixture, so they add up over
 * all writers made within one test.
 */
#include "server/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cmdlog/cmdlog.h"
#include "core/testing.h"
#include "core/text.h"
#include "safety/readonly_lock.h"
#include "safety/safety.h"
#include "server/fake_query_test.h"
#include "server/query.h"
#include "server/format.h"

namespace tessaly::server {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Points the shared directory at a fresh folder; the read-only lock is off there.
class PipelineTest : public ::testing::Test {
 protected:
  // The process id and the test name make the directory distinct, so test processes running side
  // by side do not share a log or a lock.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pipeline-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind; old log entries
    // would upset the entry counts.
    fs::remove_all(dir_);
    // Restored after the test, also the values a test sets meanwhile.
    sharedDir_.emplace("MA3_SHARED_DIR", dir_.string());
    stateDir_.emplace("TESSALY_STATE_DIR", (dir_ / "state").string());
    // Created last, once the directory name is settled and the environment points at it.
    log_ = std::make_unique<cmdlog::Log>(dir_.string());
  }
  // Runs before the members are destroyed, so log_ and the scoped environment values still exist
  // while the directory is removed.
  void TearDown() override { fs::remove_all(dir_); }

  // A writer with opts that records what it sends and fails the send numbered failAt
  // (1-based); its read-backs ask console_.
  Writer recorder(int failAt = 0, Writer::Options opts = {}) {
    // Replaces the pause of whatever opts a test passes in, so a test with a 200 ms delay records
    // the pause and takes no time.
    opts.pause = [this](std::chrono::milliseconds d) {
      events_.push_back("pause " + std::to_string(d.count()) + "ms");
    };
    // The sink holds a pointer to the fixture, so a writer made here must not outlive the test.
    Sink sink{.send = [this, failAt](std::string_view line) -> core::Status {
                events_.push_back("send " + std::string(line));
                // sent_ holds successful sends only, so its size plus one is the number of the
                // current attempt. The default failAt of 0 never matches, as that number is at
                // least 1. The failed line shows up in events_ but not in sent_.
                if (static_cast<int>(sent_.size()) + 1 == failAt) {
                  return core::Fail("connection refused");
                }
                sent_.emplace_back(line);
                return {};
              },
              .dest = "/cmd -> 127.0.0.1:8000"};
    return Writer(std::move(sink), *log_, console_, std::move(opts));
  }
  // Goes through the real parser, so tests give the setting as the text a user would put in the
  // environment variable.
  static Writer::Options readOnly(const char* value) {
    return {.readOnly = safety::ParseReadOnly(value)};
  }
  // Reads the entries back from disk, so the tests see what was really written and not what log_
  // holds in memory.
  std::vector<cmdlog::Entry> log() { return cmdlog::ReadAll(cmdlog::Path(dir_.string())).entries; }

  fs::path dir_;
  std::unique_ptr<cmdlog::Log> log_;  // the test's own command log, in dir_
  std::optional<core::testing::ScopedEnv> sharedDir_, stateDir_;
  fakes::FakeQuery console_;
  std::vector<std::string> sent_;
  std::vector<std::string> events_;  // sends and pauses, in order
};

TEST_F(PipelineTest, SendsLogsAndReports) {
  // No read-back is asked for, so the report names the destination instead of showing console
  // data.
  auto r = runWrite(recorder(), {"Fixture 1 Thru 10", "At 50"}, false);
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(r.text, "Sent 2 command(s) via /cmd -> 127.0.0.1:8000.");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Fixture 1 Thru 10", "At 50"}));
  auto entries = log();
  // One entry for each line, not one for the batch.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Kind, "write");
  EXPECT_EQ(entries[0].Command, "Fixture 1 Thru 10");
  EXPECT_TRUE(entries[1].Success);
}

TEST_F(PipelineTest, DestructiveLineRefusesWholeBatch) {
  // The harmless line comes first on purpose: if lines were judged one at a time while sending, it
  // would be out before the second was refused.
  auto r = runWrite(recorder(), {"Go+ Executor 1", "Delete Cue 1"}, false);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text,
            "Refused (nothing sent): \"Delete Cue 1\" looks destructive. Confirm intent with the "
            "user, then re-run with confirm=true.");
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log().empty());

  // The same batch with confirmation. sent_ was still empty after the refusal, so a size of 2
  // counts this run alone.
  r = runWrite(recorder(), {"Go+ Executor 1", "Delete Cue 1"}, true);
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(PipelineTest, GuardQuotesTheLine) {
  // Here "Delete" stands inside a quoted label after a semicolon and still counts as destructive.
  // The quotes within the line appear escaped in the message.
  EXPECT_EQ(
      guardCheck("Label Cue 1 \"a;Delete\"", false),
      "\"Label Cue 1 \\\"a;Delete\\\"\" looks destructive. Confirm intent with the user, then "
      "re-run with confirm=true.");
  EXPECT_EQ(guardCheck("Delete Cue 1", true), "");
  EXPECT_EQ(guardCheck("Go+ Executor 1", false), "");
  // Beyond the destructive words, the refusal names the word and why.
  EXPECT_EQ(guardCheck("NewShow", false),
            "\"NewShow\": \"NewShow\" is not a command Tessaly sends unasked (replaces the open "
            "show with an empty one); confirm with the user, then re-run with confirm=true.");
  // The value of KeyCmd is itself a command to run later, so the refused word comes from the
  // stored text. Both are "Oops" here, which is why the message quotes it twice.
  EXPECT_EQ(guardCheck("Set Executor 1 Property \"KeyCmd\" \"Oops\"", false),
            "\"Set Executor 1 Property \\\"KeyCmd\\\" \\\"Oops\\\"\": \"Oops\" in the "
            "command it stores to run later, \"Oops\" is not a command Tessaly sends unasked "
            "(undoes the last action or several); confirm with the user, then re-run with "
            "confirm=true.");
  // The plugin trigger goes out unasked as a whole line, and only so.
  EXPECT_EQ(guardCheck("Plugin \"Tessaly\"", false, "Plugin \"Tessaly\""), "");
  // Another plugin's name does not match the trigger, so the line needs confirmation like any
  // other.
  EXPECT_NE(guardCheck("Plugin \"Other\"", false, "Plugin \"Tessaly\""), "");
}

TEST_F(PipelineTest, ReadOnlyRefusesEvenConfirmed) {
  // confirm=true is given to show that it lifts the word check but not read-only mode.
  auto r = runWrite(recorder(0, readOnly("Yes")), {"Clear"}, true);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text, "Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.");
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log().empty());
}

// The lock is read at each write: a writer made before it was switched on follows it.
TEST_F(PipelineTest, ReadOnlyLockIsFollowedWhileRunning) {
  // One writer serves both calls; making a new one after the switch would not show that a running
  // writer follows the lock.
  const Writer w = recorder();
  EXPECT_FALSE(runWrite(w, {"Clear"}, false).isError);
  std::ostringstream out, err;
  // Switches the lock on through the command's own entry point, within the fixture's directories,
  // so no other test is affected. An assertion, because the rest means nothing if the switch
  // failed.
  ASSERT_EQ(safety::RunReadOnly({"on"}, out, err), 0) << err.str();
  auto r = runWrite(w, {"Clear"}, false);
  EXPECT_TRUE(r.isError);
  EXPECT_THAT(r.text, ::testing::StartsWith("Server is in read-only mode (read-only lock on)"));
  // Holds just the line sent before the lock was switched on.
  EXPECT_EQ(sent_, std::vector<std::string>{"Clear"});
}

// Nobody to receive on this computer: the batch is refused after the guards, nothing sent or
// logged; the question is asked again for each batch, and a query is not asked at all.
TEST_F(PipelineTest, NobodyListeningRefusesTheBatchAndTheQuery) {
  std::string why = "grandMA3 onPC is not running on this computer.";
  Writer::Options opts;
  // Captures the text by reference, so clearing why later in the test changes the answer for a
  // writer that already exists.
  opts.unreachable = [&why] { return why; };
  const Writer w = recorder(0, opts);
  auto r = runWrite(w, {"Clear"}, false);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text, "Not sent: grandMA3 onPC is not running on this computer.");
  // The console is still unreachable here, but the guard's reason is the one expected: it tells
  // the user what to change in the call itself.
  r = runWrite(w, {"Delete Cue 1"}, false);
  EXPECT_THAT(r.text, ::testing::StartsWith("Refused (nothing sent): \"Delete Cue 1\""));
  // The writer took its own copy of opts, so this change needs a new recorder. Read-only mode is
  // expected to be named ahead of the unreachable console.
  opts.readOnly = {.on = true, .notUnderstood = {}};
  r = runWrite(recorder(0, opts), {"Clear"}, true);
  EXPECT_THAT(r.text, ::testing::StartsWith("Server is in read-only mode"));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log().empty());

  fakes::FakeQuery console;
  console.Set("ping", fakes::FakeQuery::Data(nlohmann::json::object()));
  // Wraps the fake console with the same reachability question that the writer asks, so both
  // follow the one string.
  ReachableQuery query(console, [&why] { return why; });
  auto answer = query.Ask("ping", {}, 5000);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), why);
  // The inner query saw no call, so the failure came from the reachability check and not from the
  // console's answer.
  EXPECT_TRUE(console.calls().empty());

  // An empty text means reachable, so this one change lets both the query and the existing writer
  // through.
  why.clear();  // the console is listening now
  EXPECT_TRUE(query.Ask("ping", {}, 5000));
  EXPECT_EQ(console.calls().size(), 1u);
  EXPECT_EQ(runWrite(w, {"Clear"}, false).text, "Sent 1 command(s) via /cmd -> 127.0.0.1:8000.");
  EXPECT_EQ(sent_, std::vector<std::string>{"Clear"});
}

TEST_F(PipelineTest, ControlCharactersAreRefusedEvenConfirmed) {
  struct Case {
    std::string line, what;
  };
  // The case with a NUL byte is built with an explicit length, because a plain literal would end
  // at that byte and lose the text after it.
  for (const Case& c : std::vector<Case>{
           {"Go+ Executor 1\nDelete Cue 1", "a line feed"},
           {"Clear\r", "a carriage return"},
           {std::string("Clear\0Delete Cue 1", 19), "a NUL byte"},
           {"At\t50", "a tab"},
           {"Clear\x1b", "the control character \\x1b"},
       }) {
    // "Clear" goes ahead of the bad line to show that the batch is refused as a whole, and
    // confirm=true shows that confirmation does not help.
    auto r = runWrite(recorder(), {"Clear", c.line}, true);
    EXPECT_TRUE(r.isError);
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(r.text.rfind("Refused (nothing sent): ", 0), 0u) << r.text;
    EXPECT_EQ(r.text, "Refused (nothing sent): " + core::Quote(c.line) + " holds " + c.what +
                          ": a command line is one line without control characters.");
  }
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log().empty());
}

TEST_F(PipelineTest, ReadOnlyValueNotUnderstoodIsNamedInTheRefusal) {
  // A value the parser does not know turns read-only mode on: a misspelt attempt to protect the
  // show must not leave writes open.
  auto r = runWrite(recorder(0, readOnly("enabled")), {"Clear"}, false);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text,
            "Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands. "
            "MA3_READ_ONLY is \"enabled\", which is not understood (1, true, yes or on turn "
            "read-only mode on; 0, false, no or off turn it off), so read-only mode is on.");
  EXPECT_TRUE(sent_.empty());
  // The spaces around "off" are ignored, so this value is understood and the write goes through.
  EXPECT_FALSE(runWrite(recorder(0, readOnly(" off ")), {"Clear"}, false).isError);
}

// Batches sent from many threads at once reach the wire whole: no line of another batch between
// the lines of one.
TEST_F(PipelineTest, ConcurrentBatchesGoOutWhole) {
  std::mutex mu;
  std::vector<std::string> wire;
  // All threads use this one writer and thus its one send lock. The sink does not keep the batches
  // apart itself: its own mutex guards the vector and is released after each line.
  const Writer w(Sink{.send = [&](std::string_view line) -> core::Status {
                        {
                          std::lock_guard lock(mu);
                          wire.emplace_back(line);
                        }
                        std::this_thread::yield();  // give other batches every chance to cut in
                        return {};
                      },
                      .dest = "test"},
                 *log_, console_, {});
  constexpr int kThreads = 8, kLines = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> lines;
      // The number holds both thread and line: thread 3 sends "Fixture 300" to "Fixture 304". With
      // 5 lines a thread, the ranges of 100 never overlap.
      for (int l = 0; l < kLines; ++l) lines.push_back("Fixture " + std::to_string(t * 100 + l));
      for (int round = 0; round < 20; ++round) EXPECT_FALSE(runWrite(w, lines, false).isError);
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 5 lines times 20 rounds is 800. It must hold before the loop below, which
  // reads wire in full groups of five.
  ASSERT_EQ(wire.size(), static_cast<size_t>(kThreads * kLines * 20));
  for (size_t i = 0; i < wire.size(); i += kLines) {
    // Skips the 8 characters of "Fixture " and divides the number by 100 to find the thread: 302 /
    // 100 is 3. The next lines must then count up within that thread's range.
    const int batch = std::stoi(wire[i].substr(8)) / 100;
    for (int l = 0; l < kLines; ++l) {
      EXPECT_EQ(wire[i + l], "Fixture " + std::to_string(batch * 100 + l)) << "at " << i + l;
    }
  }
}

TEST_F(PipelineTest, FailedSendStopsTheBatch) {
  // The second send fails, so "A" is out, "B" is tried and "C" is never reached. confirm=true
  // keeps the word check away from these made-up lines.
  auto r = runWrite(recorder(2), {"A", "B", "C"}, true);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text, "OSC send failed: connection refused");
  EXPECT_EQ(sent_, (std::vector<std::string>{"A"}));
  auto entries = log();
  // Two entries for three lines: the failed attempt is logged with its error, while the line that
  // was not tried leaves no trace.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].Success);
  EXPECT_EQ(entries[1].Command, "B");
  EXPECT_FALSE(entries[1].Success);
  EXPECT_EQ(entries[1].Error, "connection refused");
}

TEST_F(PipelineTest, BatchDelayPausesBetweenLinesOnly) {
  runWrite(recorder(0, {.batchDelay = std::chrono::milliseconds(200)}), {"A", "B", "C"}, true);
  // One pause between two lines; nothing waits after the last line.
  EXPECT_THAT(events_, ElementsAre("send A", "pause 200ms", "send B", "pause 200ms", "send C"));

  // events_ belongs to the fixture, so the first batch must be cleared before the second is
  // compared.
  events_.clear();
  // The default delay is zero, which must leave out the pause call and not record one of 0ms.
  runWrite(recorder(), {"A", "B"}, true);
  EXPECT_THAT(events_, ElementsAre("send A", "send B"));
}

TEST_F(PipelineTest, ReadBackResultForms) {
  const Writer w = recorder();
  // A lineCount of 0 is no error here, because the read-back below leaves lastLine at 0 and so
  // claims no written lines.
  const nlohmann::json macro = {{"macro", 5}, {"lineCount", 0}};
  console_.Set("inspect_macro", fakes::FakeQuery::Data(macro));
  // A query name with no existence check of its own, so its time-out reaches the plain "reading
  // the result back failed" branch.
  console_.Set("fail", fakes::FakeQuery::TimesOut());
  auto ok = runWriteVerify(w, {"Store Macro 5"}, false, readBack{"inspect_macro", {5}});
  EXPECT_EQ(ok.text, "Sent 1 command(s). Read back from the console:\n" + formatData(macro));
  auto failed = runWriteVerify(w, {"Store Macro 5"}, false, readBack{"fail", {}});
  EXPECT_FALSE(failed.isError);  // the commands did go out
  EXPECT_EQ(failed.text, "Sent 1 command(s), but reading the result back failed: " +
                             fakes::FakeQuery::TimeoutMessage(readback::kQueryTimeoutMs));
  // The read-backs went to the query interface, after the sends, with their arguments.
  const auto calls = console_.calls();
  // An assertion, since the lines below index into calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "inspect_macro");
  EXPECT_EQ(calls[0].args, std::vector<nlohmann::json>{5});
  EXPECT_EQ(calls[1].name, "fail");
}

// A verified macro write compares the lines' commands with what the console holds after its
// quoting: a match is a success, a line that holds something else is an error naming both.
TEST_F(PipelineTest, MacroReadBackComparesTheStoredCommands) {
  const Writer w = recorder();
  nlohmann::json held = {{"macro", 5},
                         {"lineCount", 2},
                         {"lines",
                          {{{"line", 1}, {"command", "Label Group 1 'Front'"}},
                           {{"line", 2}, {"command", "Label Group 1 "}}}}};
  console_.Set("inspect_macro", fakes::FakeQuery::Data(held));
  // lastLine equals the lineCount of 2, so no line counts as missing and the test gets as far as
  // comparing the commands.
  readBack rb{.query = "inspect_macro", .args = {5}, .firstLine = 1, .lastLine = 2};
  rb.commands = {"Label Group 1 'Front'", "Label Group 1 'Back'"};
  auto differs = runWriteVerify(w, {"Store Macro 5"}, false, rb);
  EXPECT_TRUE(differs.isError);
  EXPECT_EQ(differs.text,
            "The read-back shows that the console holds another command than the one sent: line 2 "
            "of Macro 5 holds \"Label Group 1 \", not \"Label Group 1 'Back'\". Sent 1 command(s). "
            "Read back from the console:\n" +
                formatData(held));
  held["lines"][1]["command"] = "Label Group 1 'Back'";
  console_.Set("inspect_macro", fakes::FakeQuery::Data(held));
  auto same = runWriteVerify(w, {"Store Macro 5"}, false, rb);
  EXPECT_FALSE(same.isError) << same.text;
}

// What the read-back of a macro or cue write says about objects that do not exist: only the
// plugin's own "not found" for the object asked about, a cue listed as not found, or macro lines
// beyond the last count; a read-back that failed otherwise says nothing.
TEST(MissingObjects, FromThePluginsAnswers) {
  using fakes::FakeQuery;
  // Cue 3.5 checks that a fractional number comes through unchanged in the reported address.
  const readBack cues{.query = "inspect_cues", .args = {1, 3.5, 2}};
  const readBack macro{.query = "inspect_macro", .args = {5}, .firstLine = 1, .lastLine = 3};
  const readBack line9{.query = "inspect_macro", .args = {5}, .firstLine = 9, .lastLine = 9};
  struct Case {
    const char* name;
    readBack rb;
    FakeQuery::Answer answer;
    std::vector<std::string> missing;
  };
  // Both cues were asked for, but just 3.5 carries the error. The sequence itself exists, so the
  // query succeeds and the missing cue is found in its data.
  const nlohmann::json listed = {
      {"sequence", 1},
      {"cues", {{{"no", 3.5}, {"error", "not found"}}, {{"no", 2}, {"name", "Outro"}}}}};
  // The message about Sequence 10 guards against matching by prefix, and the get_object case shows
  // that the same "not found" text counts for nothing with another query.
  const std::vector<Case> cases = {
      {"cue listed as not found", cues, FakeQuery::Data(listed), {"Sequence 1 Cue 3.5"}},
      {"sequence not found", cues, FakeQuery::PluginFails("Sequence 1 not found"), {"Sequence 1"}},
      {"another sequence's message", cues, FakeQuery::PluginFails("Sequence 10 not found"), {}},
      {"time-out", cues, FakeQuery::TimesOut(), {}},
      {"macro not found", macro, FakeQuery::PluginFails("Macro 5 not found"), {"Macro 5"}},
      {"macro one line short", macro, FakeQuery::Data({{"lineCount", 2}}), {"line 3 of Macro 5"}},
      {"macro long enough", macro, FakeQuery::Data({{"lineCount", 3}}), {}},
      {"one line written past the end",
       line9,
       FakeQuery::Data({{"lineCount", 1}}),
       {"line 9 of Macro 5"}},
      {"other query",
       readBack{.query = "get_object", .args = {"Macro 5"}},
       FakeQuery::PluginFails("Macro 5 not found"),
       {}},
  };
  for (const Case& c : cases) {
    // A new fake for each case, so no answer set for an earlier case can be picked up.
    FakeQuery q;
    q.Set(c.rb.query, c.answer);
    EXPECT_EQ(missingObjects(c.rb, readback::AskData(q, c.rb.query, c.rb.args)), c.missing)
        << c.name;
  }
}

TEST_F(PipelineTest, MissingObjectIsAnErrorThatSaysNothingChanged) {
  const Writer w = recorder();
  console_.Set("inspect_macro", fakes::FakeQuery::Data({{"lineCount", 1}}));
  auto r = runWriteVerify(
      w, {"Set Macro 5.2 Property \"Command\" \"Clear\""}, false,
      readBack{.query = "inspect_macro", .args = {5}, .firstLine = 2, .lastLine = 2});
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text,
            "The read-back shows that line 2 of Macro 5 does not exist on the console, so the "
            "command line(s) sent for it changed nothing. Sent 1 command(s). Read back from the "
            "console:\n" +
                formatData({{"lineCount", 1}}));
}

// A preview sends and asks nothing and names each line's verdict.
TEST_F(PipelineTest, PreviewSendsNothing) {
  // The recorder is a temporary, but its sink points at the fixture, so anything the previewing
  // copy sent would still show in sent_.
  const Writer w = recorder().Previewing();
  // One allowed and one refused line, to show that the preview judges each line and does not stop
  // at the first refusal. It is not an error even so, because a preview fails nothing.
  auto r = runWriteVerify(w, {"Fixture 1 At 10", "Delete Cue 1"}, false,
                          readBack{.query = "inspect_cues", .args = {1, 1}});
  EXPECT_FALSE(r.isError);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(console_.calls().empty());
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(r.text,
            "Preview only: nothing was sent. This call would send 2 command line(s) to /cmd -> "
            "127.0.0.1:8000, in this order:\n1. \"Fixture 1 At 10\" — may be sent\n2. \"Delete "
            "Cue 1\" — refused: " +
                guardCheck("Delete Cue 1", false) +
                "\nA real call with these arguments would send nothing: line 2 is refused.");
  // Without a refused line, the text goes on to announce the read-back, with the query's arguments
  // joined by spaces.
  auto ok = runWriteVerify(w, {"Fixture 1 At 10"}, false,
                           readBack{.query = "inspect_cues", .args = {1, 1}});
  EXPECT_THAT(ok.text, ::testing::EndsWith("would send all 1 line(s). Then it would read the "
                                           "result back (plugin query inspect_cues 1 1)."));
  // Read-only mode does not stop the preview either; it is mentioned after the list of lines.
  auto ro = runWriteVerify(recorder(0, readOnly("1")).Previewing(), {"Fixture 1 At 10"}, false,
                           std::nullopt);
  EXPECT_THAT(ro.text, ::testing::HasSubstr("\nA real call would send nothing now: Server is in "
                                            "read-only mode"));
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace tessaly::server
