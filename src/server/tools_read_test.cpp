// The read tools against a console stand-in: what each tool asks for its arguments, how the
// answer reads, and that every query is logged, without a console or a simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cmdlog/cmdlog.h"
#include "cmdlog/query.h"
#include "core/testing.h"
#include "server/fake_query_test.h"
#include "server/query.h"
#include "server/tools.h"

namespace tessaly::server {
namespace {

using json = nlohmann::json;
using fakes::FakeQuery;

struct Case {
  const char* name;
  const char* tool;
  json args;
  FakeQuery::Answer answer;
  const char* query;            // the plugin query asked
  std::vector<json> queryArgs;  // and its arguments
  std::string want;             // the result's text
  bool wantError = false;
  std::string wantLogError = {};  // the log entry's error; empty for a success
};

const json kSequences = json::parse(
    R"({"count":2,"sequences":[{"no":1,"name":"Main","cueCount":3},{"no":2,"name":"FX","cueCount":0}]})");
const std::string kSequencesText = "count=2\nsequences:\ncueCount\tname\tno\n3\tMain\t1\n0\tFX\t2";

// Each tool's arguments become the plugin query's arguments; a record set answer reads as a
// table and anything else as compact JSON; a plugin failure and a time-out are error results
// carrying the console's or the bridge's message. Every query is logged once, as a "query"
// entry with its name alone, through the log the query path was given.
TEST(ReadTools, AskTheConsoleAndShowItsAnswer) {
  const std::string timeout = FakeQuery::TimeoutMessage(readback::kQueryTimeoutMs);
  const Case cases[] = {
      {"macro",
       "ma3_inspect_macro",
       {{"macro", 5}},
       FakeQuery::Data({{"macro", 5}, {"lines", {{{"no", 1}, {"command", "Go+"}, {"wait", "0"}}}}}),
       "inspect_macro",
       {5},
       "macro=5\nlines:\ncommand\tno\twait\nGo+\t1\t0"},
      {"macro number as text",
       "ma3_inspect_macro",
       {{"macro", "7"}},
       FakeQuery::Data({{"macro", 7}, {"lines", json::array()}}),
       "inspect_macro",
       {7},
       "macro=7\nlines:\n(none)"},
      {"sequences",
       "ma3_list_sequences",
       json::object(),
       FakeQuery::Data(kSequences),
       "list_sequences",
       {},
       kSequencesText},
      {"cues of a sequence",
       "ma3_list_cues",
       {{"sequence", 3}},
       FakeQuery::Data({{"cues", {{{"no", 2.5}, {"name", "a\tb"}}}}}),
       "list_cues",
       {3},
       "cues:\nname\tno\na b\t2.5"},
      {"some cues",
       "ma3_list_cues",
       {{"sequence", 3}, {"cues", {1, 2.5}}},
       FakeQuery::Data({{"cues", json::array()}}),
       "inspect_cues",
       {3, 1, 2.5},
       "cues:\n(none)"},
      {"an empty cue list reads the whole sequence",
       "ma3_list_cues",
       {{"sequence", 3}, {"cues", json::array()}},
       FakeQuery::Data({{"cues", json::array()}}),
       "list_cues",
       {3},
       "cues:\n(none)"},
      {"selection",
       "ma3_get_selection",
       json::object(),
       FakeQuery::Data({{"count", 1}, {"fixtures", {{{"fid", 101}, {"index", 1}}}}}),
       "get_selection",
       {},
       "count=1\nfixtures:\nfid\tindex\n101\t1"},
      {"object: a plain map is compact JSON",
       "ma3_get_object",
       {{"address", "Sequence 3 Cue 2"}},
       FakeQuery::Data({{"name", "Intro <1>"}, {"class", "Cue"}}),
       "get_object",
       {"Sequence 3 Cue 2"},
       R"({"class":"Cue","name":"Intro \u003c1\u003e"})"},
      {"props: properties joined, then every address",
       "ma3_get_props",
       {{"addresses", {"Macro 5.1", "Macro 5.2"}}, {"properties", {"Command", "Wait"}}},
       FakeQuery::Data({{"results", json::array()}}),
       "get_props_batch",
       {"Command,Wait", "Macro 5.1", "Macro 5.2"},
       "results:\n(none)"},
      {"preset pools",
       "ma3_list_presets",
       json::object(),
       FakeQuery::Data({{"pools", {{{"no", 4}, {"name", "Color"}}}}}),
       "list_presets",
       {},
       "pools:\nname\tno\nColor\t4"},
      {"presets of a pool",
       "ma3_list_presets",
       {{"pool", 4}},
       FakeQuery::Data({{"presets", json::array()}}),
       "list_presets",
       {4},
       "presets:\n(none)"},
      {"a null pool is no pool",
       "ma3_list_presets",
       {{"pool", nullptr}},
       FakeQuery::Data({{"pools", json::array()}}),
       "list_presets",
       {},
       "pools:\n(none)"},
      {"patch with a limit",
       "ma3_get_patch",
       {{"limit", 50}},
       FakeQuery::Data({{"total", 1}, {"fixtures", {{{"fid", 1}, {"patch", "1.001"}}}}}),
       "get_patch",
       {50},
       "total=1\nfixtures:\nfid\tpatch\n1\t1.001"},
      {"programmer attributes",
       "ma3_get_programmer",
       {{"attributes", {"Dimmer", "Pan"}}},
       FakeQuery::Data({{"fixtures", json::array()}}),
       "get_programmer",
       {"Dimmer", "Pan"},
       "fixtures:\n(none)"},
      {"programmer defaults",
       "ma3_get_programmer",
       json::object(),
       FakeQuery::Data({{"fixtures", json::array()}}),
       "get_programmer",
       {},
       "fixtures:\n(none)"},
      {"plugin failure",
       "ma3_list_cues",
       {{"sequence", 9}},
       FakeQuery::PluginFails("Sequence 9 not found"),
       "list_cues",
       {9},
       R"(MA3 query "list_cues" failed: Sequence 9 not found)",
       true,
       "Sequence 9 not found"},
      {"time-out",
       "ma3_get_patch",
       json::object(),
       FakeQuery::TimesOut(),
       "get_patch",
       {},
       timeout,
       true,
       timeout},
  };

  std::set<std::string> tested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::testing::TempDir dir;
    cmdlog::Log log(dir.path());
    FakeQuery console;
    console.Set(c.query, c.answer);
    cmdlog::LoggedQuery query(console, log);
    const std::vector<mcp::Tool> tools = ReadTools(query);
    auto tool = std::find_if(tools.begin(), tools.end(),
                             [&](const mcp::Tool& t) { return t.name == c.tool; });
    ASSERT_NE(tool, tools.end());
    tested.insert(c.tool);

    mcp::CallContext ctx{c.args, nullptr, [] { return false; }};
    const mcp::ToolResult r = tool->handler(ctx);
    EXPECT_EQ(r.text, c.want);
    EXPECT_EQ(r.isError, c.wantError);

    const std::vector<FakeQuery::Call> calls = console.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, c.query);
    EXPECT_EQ(calls[0].args, c.queryArgs);
    EXPECT_EQ(calls[0].timeoutMs, readback::kQueryTimeoutMs);

    const cmdlog::ReadResult logged = cmdlog::ReadAll(cmdlog::Path(dir.path()));
    ASSERT_FALSE(logged.err);
    ASSERT_EQ(logged.entries.size(), 1u);
    EXPECT_EQ(logged.entries[0].Kind, cmdlog::KindQuery);
    EXPECT_EQ(logged.entries[0].Command, c.query);
    EXPECT_EQ(logged.entries[0].Success, c.wantLogError.empty());
    EXPECT_EQ(logged.entries[0].Error, c.wantLogError);
  }

  // Every read tool is in the table, and each is titled and marked as a read.
  FakeQuery console;
  for (const mcp::Tool& t : ReadTools(console)) {
    EXPECT_TRUE(tested.contains(t.name)) << t.name << " has no case";
    EXPECT_FALSE(t.title.empty()) << t.name;
    EXPECT_TRUE(t.hints.readOnly) << t.name;
  }
}

// A deferred log keeps query entries out of the file until it is flushed, as the server answers.
TEST(ReadTools, ADeferredLogWritesOnFlush) {
  core::testing::TempDir dir;
  cmdlog::Log log(dir.path(), cmdlog::Log::Mode::kDeferred);
  FakeQuery console;
  console.Set("list_sequences", FakeQuery::Data(kSequences));
  cmdlog::LoggedQuery query(console, log);
  EXPECT_EQ(runQuery(query, "list_sequences", {}).text, kSequencesText);
  EXPECT_TRUE(cmdlog::ReadAll(cmdlog::Path(dir.path())).entries.empty());
  cmdlog::FlushOrReport(log);
  const cmdlog::ReadResult logged = cmdlog::ReadAll(cmdlog::Path(dir.path()));
  ASSERT_EQ(logged.entries.size(), 1u);
  EXPECT_EQ(logged.entries[0].Command, "list_sequences");
  EXPECT_TRUE(logged.entries[0].Success);
}

// Resources read the console's answer as indented JSON with <>& escaped; a cues URI names the
// sequence asked for, a sequence the console does not have is a resource that does not exist,
// and any other failure stays an ordinary error.
TEST(ReadResources, ReadTheConsoleAsJSON) {
  core::testing::TempDir dir;
  cmdlog::Log log(dir.path());
  FakeQuery console;
  cmdlog::LoggedQuery query(console, log);
  console.Set("get_patch", FakeQuery::Data({{"fixtures", {{{"fid", 1}, {"name", "A&B"}}}}}));
  const std::vector<mcp::Resource> resources = ReadResources(query);
  std::vector<std::string> uris;
  for (const mcp::Resource& r : resources) uris.push_back(r.uri);
  EXPECT_THAT(uris, ::testing::ElementsAre("ma3://selection", "ma3://sequences", "ma3://presets",
                                           "ma3://patch"));
  core::Result<std::string> patch = resources[3].handler("ma3://patch");
  ASSERT_TRUE(patch.has_value()) << patch.error().Message();
  EXPECT_EQ(*patch,
            "{\n  \"fixtures\": [\n    {\n      \"fid\": 1,\n      \"name\": \"A\\u0026B\"\n    "
            "}\n  ]\n}");

  const mcp::ResourceTemplate cues = CuesTemplate(query);
  console.Set("list_cues", FakeQuery::PluginFails("Sequence 9 not found"));
  core::Result<std::string> missing = cues.handler("ma3://sequence/9/cues", {{"seq", "9"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), R"(MA3 query "list_cues" failed: Sequence 9 not found)");
  EXPECT_TRUE(core::Is(missing.error(), mcp::ResourceNotFound("")));

  console.Set("list_cues", FakeQuery::TimesOut());
  core::Result<std::string> late = cues.handler("ma3://sequence/2/cues", {{"seq", "2"}});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Message(), FakeQuery::TimeoutMessage(readback::kQueryTimeoutMs));
  EXPECT_FALSE(core::Is(late.error(), mcp::ResourceNotFound("")));

  std::vector<std::vector<json>> asked;
  for (const FakeQuery::Call& c : console.calls()) asked.push_back(c.args);
  EXPECT_EQ(asked, (std::vector<std::vector<json>>{{}, {"9"}, {"2"}}));
  EXPECT_EQ(cmdlog::ReadAll(cmdlog::Path(dir.path())).entries.size(), 3u);
}

}  // namespace
}  // namespace tessaly::server
