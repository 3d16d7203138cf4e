/*
 * Checks LoadSettings against small in-memory tables, so the real environment plays no part. The
 * tests cover values that mean the default, usable values, and malformed ones, where both the
 * reported sentence and the fallback matter.
 */
#include "server/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tessaly::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The settings for an environment given as a table (absent names are unset).
ServerSettings load(std::map<std::string, std::string> env) {
  // The lambda owns the table. Its captured copy is const, so the lookup uses find; operator[]
  // would not compile here, and would add absent names.
  return LoadSettings([env = std::move(env)](const char* name) {
    auto it = env.find(name);
    // Absent and empty names both come back as an empty string, so LoadSettings cannot tell them
    // apart through this lookup.
    return it == env.end() ? std::string() : it->second;
  });
}

TEST(LoadSettings, DefaultsForUnsetEmptyAndNull) {
  const std::string vars[] = {"MA3_OSC_HOST",       "MA3_OSC_PORT",       "MA3_OSC_ADDRESS",
                              "MA3_PLUGIN_TRIGGER", "MA3_READBACK_WATCH", "MA3_READBACK_POLL_MS",
                              "MA3_READ_ONLY",      "MA3_BATCH_DELAY_MS"};
  // An emptied form field arrives as "null": each value means what unset means.
  for (const char* value : {"<unset>", "", " ", "null", "NULL "}) {
    std::map<std::string, std::string> env;
    // "<unset>" is a marker of this loop and never reaches LoadSettings: the table stays empty and
    // each lookup takes the absent branch.
    if (std::string(value) != "<unset>") {
      for (const std::string& v : vars) env[v] = value;
    }
    const ServerSettings s = load(env);
    // Five values share these expectations, so the trace names the one that failed.
    SCOPED_TRACE(value);
    EXPECT_EQ(s.osc.Host, "127.0.0.1");
    EXPECT_EQ(s.osc.Port, 8000);
    EXPECT_EQ(s.osc.Address, "/cmd");
    EXPECT_EQ(s.osc.Problem, "");
    EXPECT_EQ(s.trigger, "Plugin \"Tessaly\"");
    EXPECT_EQ(s.readback.pollMs, 10);
    EXPECT_TRUE(s.readback.watch);
    EXPECT_FALSE(s.readOnly.on);
    EXPECT_EQ(s.batchDelay.count(), 0);
    EXPECT_THAT(s.problems, IsEmpty());
  }
}

// Each value differs from its default, so a variable that was ignored would fail its expectation.
TEST(LoadSettings, ValuesAreUsed) {
  const ServerSettings s = load({{"MA3_OSC_HOST", "console.local"},
                                 {"MA3_OSC_PORT", "8001"},
                                 {"MA3_OSC_ADDRESS", "/gma3/cmd"},
                                 {"MA3_PLUGIN_TRIGGER", "Plugin \"Other\""},
                                 {"MA3_READBACK_WATCH", "false"},
                                 {"MA3_READBACK_POLL_MS", "25"},
                                 {"MA3_READ_ONLY", "true"},
                                 {"MA3_BATCH_DELAY_MS", "200"}});
  // Dest joins address, host and port, so one string shows that all three reached the sender.
  EXPECT_EQ(osc::NewSender(s.osc).Dest(), "/gma3/cmd -> console.local:8001");
  EXPECT_EQ(s.trigger, "Plugin \"Other\"");
  EXPECT_FALSE(s.readback.watch);
  EXPECT_EQ(s.readback.pollMs, 25);
  EXPECT_TRUE(s.readOnly.on);
  EXPECT_EQ(s.readOnly.notUnderstood, "");
  EXPECT_EQ(s.batchDelay.count(), 200);
  EXPECT_THAT(s.problems, IsEmpty());
}

// Each value that cannot be used as given is one problem that says what is done instead.
TEST(LoadSettings, MalformedValuesAreNamed) {
  // The expected sentence is the whole text, including the prefix LoadSettings puts before an OSC
  // problem.
  struct Case {
    const char* var;
    const char* value;
    std::string problem;
  };
  // The two poll cases differ in their fallback: "0" has no usable number and gives 10 ms, while
  // "15ms" keeps its leading 15.
  const Case cases[] = {
      {"MA3_OSC_PORT", "abc",
       "invalid setting, nothing is sent to the console: MA3_OSC_PORT is \"abc\", not a port "
       "number from 1 to 65535; set it to the port of the console's OSC input and restart the "
       "server"},
      {"MA3_OSC_ADDRESS", "cmd",
       "invalid setting, nothing is sent to the console: MA3_OSC_ADDRESS is \"cmd\", not an OSC "
       "address (it must start with \"/\", e.g. /cmd); correct it and restart the server"},
      {"MA3_READBACK_POLL_MS", "0",
       "MA3_READBACK_POLL_MS is \"0\", not a whole number of milliseconds above 0; polling every "
       "10 ms (non-fatal)"},
      {"MA3_READBACK_POLL_MS", "15ms",
       "MA3_READBACK_POLL_MS is \"15ms\", not a whole number of milliseconds above 0; polling "
       "every 15 ms (non-fatal)"},
      {"MA3_READBACK_WATCH", "2",
       "MA3_READBACK_WATCH is \"2\"; only 0, false, no or off turn the file-change watcher off, "
       "so it stays on (non-fatal)"},
      {"MA3_BATCH_DELAY_MS", "-5",
       "MA3_BATCH_DELAY_MS is \"-5\", not a whole number of milliseconds; no pause between "
       "command lines (non-fatal)"},
      {"MA3_BATCH_DELAY_MS", "5000abc",
       "MA3_BATCH_DELAY_MS is \"5000abc\", not a whole number of milliseconds; no pause between "
       "command lines (non-fatal)"},
  };
  for (const Case& c : cases) {
    const ServerSettings s = load({{c.var, c.value}});
    // ElementsAre with one element requires exactly one problem, so a second message for the same
    // value fails too.
    EXPECT_THAT(s.problems, ElementsAre(c.problem)) << c.var << "=" << c.value;
    // This holds for every row: the batch rows fall back to 0, and the others never set the delay.
    // "5000abc" must give 0, not its leading 5000, unlike the poll interval.
    EXPECT_EQ(s.batchDelay.count(), 0) << c.var << "=" << c.value;
    EXPECT_TRUE(s.readback.watch) << c.var << "=" << c.value;
  }
  // What is done instead: the leading number of a poll interval, read-only mode on for a value
  // it does not understand (named by safety, not as a problem here).
  EXPECT_EQ(load({{"MA3_READBACK_POLL_MS", "15ms"}}).readback.pollMs, 15);
  // "true" also turns the mode on, so notUnderstood is what tells the two apart: it is empty for
  // "true" and holds the given text here.
  const ServerSettings ro = load({{"MA3_READ_ONLY", "enabled"}});
  EXPECT_TRUE(ro.readOnly.on);
  EXPECT_EQ(ro.readOnly.notUnderstood, "enabled");
}

}  // namespace
}  // namespace tessaly::server
