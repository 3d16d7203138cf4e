/*
 * Calls the report and export tools' handlers directly, without a server, against a scripted
 * console and a temporary exports folder. A test scripts answers by query name, calls a tool, and
 * then compares the reply, the queries asked and the files left on disk, and in some tests the
 * command log and the progress messages. Queries pass through the logging wrapper before they
 * reach the fake, so the log is written as in real use. Many replies are compared as whole
 * strings, so a change of wording in the tools or the exports module shows up here.
 */
#include "server/tools_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdlog/cmdlog.h"
#include "cmdlog/query.h"
#include "core/files.h"
#include "core/testing.h"
#include "core/testing_links.h"
#include "exports/exports.h"
#include "server/fake_query_test.h"
#include "server/query.h"

namespace tessaly::server {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;
using core::testing::kNoLinks;
using core::testing::MakeLink;
using exports::writeExport;
using fakes::FakeQuery;
namespace fs = std::filesystem;

// Plays the console through the query path the server uses (logged in the shared directory):
// answers queries from a table, records every call, and can write the file that an export would
// leave in the exports folder.
class ToolsTest : public ::testing::Test {
 protected:
  // The environment variable has to point into the temporary directory before a test touches the
  // exports folder, or the tools would work on another shared directory. The hook writes nothing
  // while exportContent_ is empty, which lets a test play a console that reports success without
  // leaving a file.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    setenv("MA3_SHARED_DIR", (tmp_ / "shared").c_str(), 1);
    fake_.onAsk = [this](const std::string& name, const std::vector<json>& args) {
      // For export_object the arguments are the address and then the filename, so args[1] is the
      // name the tool asked the console to write.
      if (name != "export_object" || exportContent_.empty()) return;
      // In place, as the console writes: the file keeps its inode.
      const std::string path = dir() + "/" + args[1].get<std::string>();
      std::FILE* f = std::fopen(path.c_str(), "wb");
      EXPECT_NE(f, nullptr) << path;
      if (f != nullptr) {
        std::fwrite(exportContent_.data(), 1, exportContent_.size(), f);
        std::fclose(f);
      }
    };
  }

  // Only builds the path and does not create the folder. Expected replies are put together from
  // it, so it has to be spelled as the exports module spells the folder.
  std::string dir() const { return tmp_ / "shared/exports"; }

  readback::Query& console() { return query_; }
  // A second answer for the same name replaces the first, so a test can change the console's
  // behaviour between calls. A name with no answer fails as "unknown query: <name>", which several
  // tests use as their failure.
  void answer(const std::string& name, json data) { fake_.Set(name, FakeQuery::Data(data)); }
  std::vector<FakeQuery::Call> calls() const { return fake_.calls(); }

  // The command log entries as "<command> ok" or "<command> failed: <error>", all of kind query.
  std::vector<std::string> logged() const {
    // Reads the log back from disk, so it proves that the entries were really written. The kind is
    // checked here to spare the tests from repeating it.
    std::vector<std::string> out;
    for (const cmdlog::Entry& e : cmdlog::ReadAll(cmdlog::Path(tmp_ / "shared")).entries) {
      EXPECT_EQ(e.Kind, cmdlog::KindQuery);
      out.push_back(e.Command + (e.Success ? " ok" : " failed: " + e.Error));
    }
    return out;
  }

  // Goes straight to the handler, so nothing checks the arguments against the declared parameters
  // first and a test can pass a wrong type or even an array.
  mcp::ToolResult call(const mcp::Tool& tool, const json& args) {
    mcp::CallContext ctx{
        args,
        [this](double p, std::optional<double> total, const std::string& msg) {
          // Progress becomes text such as "1/4 sequences read"; a missing total would show as -1.
          // The list is not cleared between calls of one test.
          progress_.push_back(std::to_string(static_cast<int>(p)) + "/" +
                              std::to_string(static_cast<int>(total.value_or(-1))) + " " + msg);
        },
        [] { return false; }};
    return tool.handler(ctx);
  }

  // A folder that was never made counts as empty, so "no files" holds whether or not the tool got
  // as far as creating it. Names are sorted because a directory iterator promises no order, and
  // links appear under their own names.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!fs::exists(dir())) return out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A file that cannot be read gives an empty string, so a missing file fails the comparison that
  // follows and the test carries on.
  std::string read(const std::string& name) const {
    return core::ReadFile(dir() + "/" + name).value_or("");
  }

  // The order of these members matters: log_ takes its path from tmp_, and query_ is built on
  // fake_ and log_, so they must be constructed before it and destroyed after it.
  core::testing::TempDir tmp_;
  FakeQuery fake_;
  cmdlog::Log log_{tmp_ / "shared"};
  cmdlog::LoggedQuery query_{fake_, log_};
  std::vector<std::string> progress_;
  std::string exportContent_;
};

// Gives n cues that differ only in number and name, always for sequence 3. The fixed fade of 2
// makes the totals easy to work out: 25 cues give 50 s.
json cues(int n) {
  json list = json::array();
  for (int i = 1; i <= n; ++i) {
    list.push_back({{"no", i},
                    {"name", "Cue " + std::to_string(i)},
                    {"trigType", "Go"},
                    {"trigTime", 0},
                    {"fade", 2},
                    {"delay", 0},
                    {"command", ""}});
  }
  return {{"sequence", 3}, {"count", n}, {"cues", list}};
}

// total and returned are separate so that a test can play a console that cut its answer short:
// patch(120, 50) claims 120 fixtures but lists 50, with FIDs 101 to 150 at addresses 1.1 to 1.50.
json patch(int total, int returned) {
  json list = json::array();
  for (int i = 1; i <= returned; ++i) {
    list.push_back({{"fid", 100 + i},
                    {"cid", i},
                    {"name", "Spot " + std::to_string(i)},
                    {"type", "MAC Aura"},
                    {"mode", "Extended"},
                    {"patch", "1." + std::to_string(i)}});
  }
  return {{"total", total}, {"returned", returned}, {"limit", returned}, {"fixtures", list}};
}

// Counts newlines, so a CSV whose last row ends in one gives its rows plus one for the header.
int lineCount(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST_F(ToolsTest, UnknownKindsFailWithoutAQuery) {
  mcp::Tool tool = ReportTool(console());
  // "Patch" fails because kinds are case-sensitive. A missing kind, a number and arguments that
  // are not an object are handled like an empty kind and do not throw.
  for (const json& args : {json{{"kind", "Patch"}}, json{{"kind", ""}}, json::object(),
                           json{{"kind", 3}}, json::array()}) {
    mcp::ToolResult r = call(tool, args);
    EXPECT_TRUE(r.isError) << args.dump();
    // Works out what the message should quote: the kind if it was a string, otherwise nothing
    // between the quotes.
    std::string kind = args.is_object() && args.contains("kind") && args["kind"].is_string()
                           ? args["kind"].get<std::string>()
                           : "";
    EXPECT_EQ(r.text,
              "unknown report kind: \"" + kind + "\" (expected cuelist, patch, show, or xml)");
  }
  // A missing sequence, zero and a negative number are refused with the same message, so a usable
  // sequence number starts at 1.
  for (const json& args : {json{{"kind", "cuelist"}}, json{{"kind", "cuelist"}, {"sequence", 0}},
                           json{{"kind", "cuelist"}, {"sequence", -2}}}) {
    mcp::ToolResult r = call(tool, args);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.text, "kind=cuelist requires a sequence number.");
  }
  // These checks have to come before any work: a bad call must neither reach the console nor leave
  // a file.
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_THAT(files(), IsEmpty());
}

TEST_F(ToolsTest, CueListReportWritesBothFilesAndAnswersWithADigest) {
  answer("list_cues", cues(25));
  mcp::Tool tool = ReportTool(console());
  // The sequence is given as the string "3" but must reach the plugin as the integer 3, which the
  // check of the query's arguments below confirms.
  mcp::ToolResult r = call(tool, {{"kind", "cuelist"}, {"sequence", "3"}});
  ASSERT_FALSE(r.isError) << r.text;
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].name, "list_cues");
  EXPECT_EQ(calls()[0].args, std::vector<json>{3});
  EXPECT_THAT(files(), ElementsAre("cuelist-seq3.csv", "cuelist-seq3.md"));

  const std::string csv = read("cuelist-seq3.csv");
  // One header line and 25 cue rows.
  EXPECT_EQ(lineCount(csv), 26);
  EXPECT_THAT(csv, StartsWith("Cue,Name,Trig,Time,Fade,Delay,Command\n1,Cue 1,Go,0,2,0,\n"));
  const std::string md = read("cuelist-seq3.md");
  EXPECT_THAT(md, StartsWith("# Cue List — Sequence 3\n\n## Summary\n\n- Cues 1–25 (25 cues)\n"));
  // The Markdown file carries only the first 10 rows as a sample and points to the CSV for the
  // full data.
  EXPECT_THAT(md, HasSubstr("## Sample (first 10 of 25 rows)\n"));
  EXPECT_THAT(md, EndsWith("\nFull data: cuelist-seq3.csv\n"));

  EXPECT_THAT(r.text,
              StartsWith("Cue List — Sequence 3\nSummary: " + dir() +
                         "/cuelist-seq3.md\nData:    " + dir() + "/cuelist-seq3.csv (25 rows)\n"));
  // 25 cues of 2 s each make 50 s, an average of 2.0 s.
  EXPECT_THAT(r.text, HasSubstr("- Fade: 50s total, 2.0s average per cue\n"));
  // The digest shows 10 of the 25 rows and names the CSV for the other 15.
  EXPECT_THAT(r.text, HasSubstr("\n15 more rows in cuelist-seq3.csv.\n"));
  EXPECT_THAT(r.text, EndsWith("rather than regenerating the report."));
  EXPECT_THAT(logged(), ElementsAre("list_cues ok"));

  // Running it again replaces both files; 3.7 reads as sequence 3.
  answer("list_cues", cues(2));
  ASSERT_FALSE(call(tool, {{"kind", "cuelist"}, {"sequence", 3.7}}).isError);
  EXPECT_EQ(calls()[1].args, std::vector<json>{3});
  // A header and two rows. Had the new report been appended to the old 26-line file, or left part
  // of it behind, the count would be higher.
  EXPECT_EQ(lineCount(read("cuelist-seq3.csv")), 3);
}

TEST_F(ToolsTest, PatchReportPassesTheLimitUnchanged) {
  answer("get_patch", patch(120, 50));
  mcp::Tool tool = ReportTool(console());
  mcp::ToolResult r = call(tool, {{"kind", "patch"}, {"limit", 50}});
  ASSERT_FALSE(r.isError) << r.text;
  EXPECT_EQ(calls()[0].args, std::vector<json>{50});
  // The heading gives the console's total of 120, not the 50 rows received, so the reader can tell
  // that the sheet is incomplete.
  EXPECT_THAT(r.text, StartsWith("Patch Sheet — 120 fixtures (showing 50 of 120)\n"));
  EXPECT_THAT(r.text, HasSubstr("- TRUNCATED: 50 of 120 fixtures"));
  // The CSV holds a header and the 50 fixtures received; the 70 that were cut off leave no
  // placeholder rows.
  EXPECT_EQ(lineCount(read("patch.csv")), 51);

  // A null limit counts as absent: the query goes out with no arguments at all, rather than with
  // null or zero, exactly as when the parameter is left out.
  ASSERT_FALSE(call(tool, {{"kind", "patch"}, {"limit", nullptr}}).isError);
  EXPECT_THAT(calls()[1].args, IsEmpty());
  ASSERT_FALSE(call(tool, {{"kind", "patch"}}).isError);
  EXPECT_THAT(calls()[2].args, IsEmpty());
}

// No answer is scripted, so get_patch fails in the fake. The report must end there with the
// query's message and write no empty or partial file.
TEST_F(ToolsTest, QueryFailuresBecomeErrorResults) {
  mcp::Tool tool = ReportTool(console());
  mcp::ToolResult r = call(tool, {{"kind", "patch"}});
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text, "MA3 query \"get_patch\" failed: unknown query: get_patch");
  EXPECT_THAT(files(), IsEmpty());
}

TEST_F(ToolsTest, ShowReportReportsProgressAfterEachQuery) {
  // The stray string between the two sequences must be skipped without failing the report: the
  // expected summary still counts 2 sequences and 3 + 2 = 5 cues.
  answer("list_sequences", {{"count", 2},
                            {"sequences",
                             {{{"no", 1}, {"name", "Main"}, {"cueCount", 3}},
                              "not an object",
                              {{"no", 2}, {"name", "Chase"}, {"cueCount", 2}}}}});
  answer("list_macros", {{"macros", {{{"no", 1}, {"name", "Reset"}, {"lineCount", 2}}}}});
  answer("list_presets", {{"poolCount", 1}, {"pools", {{{"no", 4}, {"name", "Color"}}}}});
  // Two fixtures of one type at addresses 1.1 and 1.2 with FIDs 101 and 102, which give the type,
  // universe and FID lines of the expected reply.
  answer("get_patch", patch(2, 2));
  mcp::ToolResult r = call(ReportTool(console()), {{"kind", "show"}});
  ASSERT_FALSE(r.isError) << r.text;
  std::vector<std::string> asked;
  for (const FakeQuery::Call& c : calls()) {
    asked.push_back(c.name);
    EXPECT_THAT(c.args, IsEmpty());
  }
  // The order is part of the check, since the progress messages below count the queries in this
  // same order.
  EXPECT_THAT(asked, ElementsAre("list_sequences", "list_macros", "list_presets", "get_patch"));
  EXPECT_THAT(progress_, ElementsAre("1/4 sequences read", "2/4 macros read",
                                     "3/4 preset pools read", "4/4 patch read"));
  // Unlike the cue list and the patch, the show report writes a Markdown file and no CSV.
  EXPECT_THAT(files(), ElementsAre("show.md"));
  EXPECT_EQ(r.text,
            "Show Overview\nSummary: " + dir() +
                "/show.md\n\nSummary\n- 2 sequences, 5 cues total\n- 1 macro, 2 lines total\n"
                "- 1 preset pool\n- Fixture types: MAC Aura ×2 (1 distinct)\n"
                "- Universes (1): 1: 2 fixtures, addresses 1–2\n- FIDs 101–102 (2 fixtures)\n");
  EXPECT_THAT(read("show.md"), HasSubstr("## Sequences (2, 5 cues total)\n"));
}

// Only list_sequences has an answer, so the second of the four queries fails.
TEST_F(ToolsTest, ShowReportStopsAtTheFirstFailure) {
  answer("list_sequences", {{"sequences", json::array()}});
  mcp::ToolResult r = call(ReportTool(console()), {{"kind", "show"}});
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text, "MA3 query \"list_macros\" failed: unknown query: list_macros");
  // Two calls mean that presets and patch were not asked for after the failure. Progress likewise
  // stops at 1/4, because a step is reported only once its query has succeeded.
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_THAT(progress_, ElementsAre("1/4 sequences read"));
  EXPECT_THAT(files(), IsEmpty());
}

// Built to test how attributes are counted: No is set on all three cues and Name on two, while
// Info is empty, a single space and absent in turn, so it must count as always empty.
constexpr char kCueExport[] =
    "<GMA3File><Sequence No='1'><Cue No='1' Name='Open' Info=''/><Cue No='2' Info=' '/>"
    "<Cue No='3' Name='Close'/></Sequence></GMA3File>";

TEST_F(ToolsTest, XMLReport) {
  mcp::Tool tool = ReportTool(console());
  mcp::ToolResult noFile = call(tool, {{"kind", "xml"}});
  EXPECT_TRUE(noFile.isError);
  EXPECT_EQ(noFile.text,
            "kind=xml requires the filename of an XML export (run ma3_export_xml first, or "
            "ma3_read_export with no filename to see what is already there).");
  // The same content under two spellings of the extension, because the report's file names are
  // derived from them differently, as the listing further down shows.
  ASSERT_TRUE(writeExport("cue-export.xml", kCueExport).has_value());
  ASSERT_TRUE(writeExport("cues.XML", kCueExport).has_value());

  // With a filename but no element the report is just an inventory, which tells the caller which
  // elements can be tabulated.
  mcp::ToolResult inv = call(tool, {{"kind", "xml"}, {"filename", "cue-export.xml"}});
  EXPECT_FALSE(inv.isError);
  EXPECT_THAT(inv.text, StartsWith("cue-export.xml contains (root: GMA3File):\n- Cue ×3\n"));

  // An element that does not occur is an error, but the inventory comes with it so that the caller
  // can correct the name without another call.
  mcp::ToolResult missing =
      call(tool, {{"kind", "xml"}, {"filename", "cue-export.xml"}, {"element", "Fixture"}});
  EXPECT_TRUE(missing.isError);
  EXPECT_THAT(missing.text,
              StartsWith("cue-export.xml contains no \"Fixture\" elements.\n\ncue-export.xml "
                         "contains (root: GMA3File):\n"));

  // The lower-case "cue" matches the Cue elements, yet the caller's spelling is kept in the
  // heading and in the output name, cue-export-cue.csv.
  mcp::ToolResult r =
      call(tool, {{"kind", "xml"}, {"filename", "cue-export.xml"}, {"element", "cue"}});
  ASSERT_FALSE(r.isError) << r.text;
  EXPECT_THAT(r.text, StartsWith("cue — 3 elements from cue-export.xml\n"));
  EXPECT_THAT(r.text,
              HasSubstr("- 3 cue elements, 3 attributes\n- Populated: No (3/3), Name (2/3)\n"
                        "- Always empty (1): Info\n"));
  // The second row shows that values are kept as they are: the missing Name is an empty field and
  // the single space in Info is not trimmed, although the summary counts that column as empty.
  EXPECT_EQ(read("cue-export-cue.csv"), "No,Name,Info\n1,Open,\n2,, \n3,Close,\n");
  ASSERT_FALSE(call(tool, {{"kind", "xml"}, {"filename", "cues.XML"}, {"element", "Cue"}}).isError);
  // "cue-export.xml" loses its extension in the report's name, while the upper-case ".XML" stays
  // and gives "cues.XML-Cue.csv".
  EXPECT_THAT(files(), ElementsAre("cue-export-cue.csv", "cue-export-cue.md", "cue-export.xml",
                                   "cues.XML", "cues.XML-Cue.csv", "cues.XML-Cue.md"));

  // A filename that climbs out of the folder is refused for being a path at all.
  mcp::ToolResult path =
      call(tool, {{"kind", "xml"}, {"filename", "../cue-export.xml"}, {"element", "Cue"}});
  EXPECT_TRUE(path.isError);
  EXPECT_EQ(path.text, "filename must be a file in the exports folder, not a path");
  // Reports on XML work from the disk alone, so the console was not asked in any of the calls
  // above.
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(ToolsTest, ExportXML) {
  answer("export_object", {{"exported", true}, {"dir", dir()}, {"filename", "Sequence_1.xml"}});
  exportContent_ = kCueExport;
  mcp::Tool tool = ExportXMLTool(console());
  mcp::ToolResult r = call(tool, {{"address", "Sequence 1"}});
  ASSERT_FALSE(r.isError) << r.text;
  ASSERT_EQ(calls().size(), 1u);
  // The filename was omitted, so the tool made it from the address with the space turned into an
  // underscore, and sent both to the plugin.
  EXPECT_EQ(calls()[0].args, (std::vector<json>{"Sequence 1", "Sequence_1.xml"}));
  EXPECT_EQ(r.text,
            "Exported \"Sequence 1\" -> " + dir() + "/Sequence_1.xml (" +
                std::to_string(sizeof kCueExport - 1) +
                " bytes)\n\nSequence_1.xml contains (root: GMA3File):\n- Cue ×3\n- GMA3File\n"
                "- Sequence\n\nTabulate a repeated element with ma3_report(kind=\"xml\", "
                "element=…), or drill into one with ma3_read_xml_file(path=…).\n\nThe XML "
                "stays on disk. Turn it into a report with ma3_report(kind=\"xml\", "
                "filename=\"Sequence_1.xml\", element=…), drill into a subtree with "
                "ma3_read_xml_file, or grep it with ma3_read_export.");

  // An address with nothing usable in it for a file name falls back to object.xml.
  ASSERT_FALSE(call(tool, {{"address", "%%%"}}).isError);
  EXPECT_EQ(calls()[1].args[1], "object.xml");
  // A filename given by the caller goes to the plugin as it is, with nothing derived from the
  // address.
  ASSERT_FALSE(call(tool, {{"address", "Macro 5"}, {"filename", "m5.xml"}}).isError);
  EXPECT_EQ(calls()[2].args[1], "m5.xml");
}

TEST_F(ToolsTest, ExportXMLFailures) {
  mcp::Tool tool = ExportXMLTool(console());
  mcp::ToolResult path = call(tool, {{"address", "Sequence 1"}, {"filename", "a/b.xml"}});
  EXPECT_TRUE(path.isError);
  EXPECT_EQ(path.text, "filename must be a file in the exports folder, not a path");
  // One name or more for the barred characters tried here. Only the start of the message is
  // compared (rfind at position 0 is a prefix test), which leaves the rest free to list the
  // characters.
  for (const char* name : {"a$b.xml", "a*.xml", "what?.xml", "a^b.xml", "a|b.xml", "c:d.xml",
                           "<a>.xml", "a`b`.xml", "a\"b.xml"}) {
    mcp::ToolResult bad = call(tool, {{"address", "Sequence 1"}, {"filename", name}});
    EXPECT_TRUE(bad.isError) << name;
    EXPECT_EQ(bad.text.rfind("filename must not contain any of", 0), 0u) << bad.text;
  }
  // Filenames are checked before the query, so none of the refused names reached the console.
  EXPECT_THAT(calls(), IsEmpty());

  mcp::ToolResult noPlugin = call(tool, {{"address", "Sequence 1"}});
  EXPECT_TRUE(noPlugin.isError);
  EXPECT_EQ(noPlugin.text, "MA3 query \"export_object\" failed: unknown query: export_object");
  EXPECT_TRUE(fs::is_directory(dir()));  // made before asking the plugin

  // The query itself succeeds here, but its data says that the export did not; that has to be an
  // error too, with the address in the message.
  answer("export_object", {{"exported", false}});
  mcp::ToolResult refused = call(tool, {{"address", "Sequence 1"}});
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(refused.text,
            "MA3 reported export failure for \"Sequence 1\" (Export returned false).");

  // Success is claimed but exportContent_ is still empty, so no file exists. The answer carries no
  // directory or filename either: the path in the error comes from the tool's own side.
  answer("export_object", {{"exported", true}});
  mcp::ToolResult gone = call(tool, {{"address", "Sequence 1"}});
  EXPECT_TRUE(gone.isError);
  EXPECT_EQ(gone.text, "open " + dir() + "/Sequence_1.xml: no such file or directory");

  // From here on the hook does write a file, so the call gets past the file check and fails at
  // parsing. The message still gives the path, so the user can look at what was exported.
  exportContent_ = "not xml at all";
  mcp::ToolResult notXML = call(tool, {{"address", "Sequence 1"}});
  EXPECT_TRUE(notXML.isError);
  EXPECT_EQ(notXML.text, "Exported \"Sequence 1\" -> " + dir() +
                             "/Sequence_1.xml, but it did not parse as XML: no XML elements found");
}

// Every tool that opens a file by a caller's name: a link in the exports folder is refused with
// a message naming it, whether it leads outside (to a file of the user, to a folder, nowhere) or
// to a file inside; what it leads to never reaches a reply, nothing new is written, and the
// listing shows exactly the names that can be read.
TEST_F(ToolsTest, LinksInTheExportsFolderAreNeverFollowed) {
  // Holds a marker and a Cue element that fit the grep, path and element arguments used below, so
  // a tool that followed the link would have something to return and the exact comparison would
  // fail.
  const std::string secret =
      "<GMA3File><Sequence No='9'><Cue No='1' Name='SECRET-VALUE'/></Sequence></GMA3File>";
  const std::string outside = tmp_ / "passwd.xml";
  ASSERT_TRUE(core::WriteFileAtomic(outside, secret).has_value());
  fs::create_directories(tmp_ / "outside-dir");
  // Written before the links because this also creates the exports folder they are placed in.
  ASSERT_TRUE(writeExport("real.xml", kCueExport).has_value());
  // Only the first link may skip the test, for systems where links cannot be made; once one has
  // worked, a later failure is a real error.
  if (!MakeLink(outside, dir() + "/out.xml")) GTEST_SKIP() << kNoLinks;
  ASSERT_TRUE(MakeLink(tmp_ / "outside-dir", dir() + "/dir.xml"));
  ASSERT_TRUE(MakeLink(tmp_ / "missing.xml", dir() + "/dangling.xml"));
  ASSERT_TRUE(MakeLink(dir() + "/real.xml", dir() + "/in.xml"));
  // A relative target is resolved from the link's own folder, so this one also leads to real.xml.
  ASSERT_TRUE(MakeLink("real.xml", dir() + "/relative.xml"));

  const mcp::Tool report = ReportTool(console());
  // The ways to open a file by name, with the arguments that select each code path; the loop adds
  // the filename. Seven uses and five links make 35 calls.
  struct Use {
    const char* what;
    const mcp::Tool tool;
    json extra;
  } uses[] = {
      {"read_export", ReadExportTool(), json::object()},
      {"read_export grep", ReadExportTool(), {{"grep", "SECRET|Cue"}}},
      {"read_export rows", ReadExportTool(), {{"rows", "1-"}}},
      {"read_xml_file", ReadXMLFileTool(), json::object()},
      {"read_xml_file path", ReadXMLFileTool(), {{"path", "GMA3File.Sequence.Cue"}}},
      {"report xml", report, {{"kind", "xml"}, {"element", "Cue"}}},
      {"report xml inventory", report, {{"kind", "xml"}}},
  };
  // Taken after the links are made, so the later comparison shows both that nothing was added and
  // that no link was removed or replaced.
  const std::vector<std::string> before = files();
  for (const char* link : {"out.xml", "dir.xml", "dangling.xml", "in.xml", "relative.xml"}) {
    for (const Use& u : uses) {
      json args = u.extra;
      args["filename"] = link;
      mcp::ToolResult r = call(u.tool, args);
      EXPECT_TRUE(r.isError) << u.what << " " << link << ": " << r.text;
      // One message for every kind of link, dangling and inside ones included, so the reply does
      // not reveal whether the target exists or what it is.
      EXPECT_EQ(r.text, "read " + dir() + "/" + link +
                            ": is a symbolic link; only plain files in the exports folder are read")
          << u.what << " " << link;
    }
  }
  EXPECT_EQ(files(), before) << "nothing written";
  EXPECT_EQ(*core::ReadFile(outside), secret);
  EXPECT_THAT(calls(), IsEmpty());

  // The listing names real.xml alone, and real.xml reads.
  mcp::ToolResult list = call(ReadExportTool(), json::object());
  EXPECT_THAT(list.text, HasSubstr("- real.xml ("));
  for (const char* link : {"out.xml", "dir.xml", "dangling.xml", "in.xml", "relative.xml"}) {
    EXPECT_THAT(list.text, Not(HasSubstr(link)));
  }
  // These calls prove that the refusals above are due to the links and not to a folder that cannot
  // be read. The report writes new files, so it has to come after the comparison with the earlier
  // listing.
  EXPECT_FALSE(call(ReadExportTool(), {{"filename", "real.xml"}}).isError);
  EXPECT_FALSE(
      call(report, {{"kind", "xml"}, {"filename", "real.xml"}, {"element", "Cue"}}).isError);
}

// The exports folder itself may be a link the user made: everything works through it.
TEST_F(ToolsTest, TheExportsFolderMayBeALink) {
  // The shared directory has to exist to hold the link, but the exports folder must not, since the
  // link takes its name.
  fs::create_directories(tmp_ / "shared");
  fs::create_directories(tmp_ / "elsewhere");
  if (!MakeLink(tmp_ / "elsewhere", dir())) GTEST_SKIP() << kNoLinks;
  ASSERT_TRUE(writeExport("s.xml", kCueExport).has_value());
  // Looks at the link's target directly, to prove that the file went through the link and that the
  // link was not replaced by a new folder.
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere/s.xml"));
  EXPECT_THAT(call(ReadExportTool(), json::object()).text, HasSubstr("- s.xml ("));
  mcp::ToolResult read = call(ReadExportTool(), {{"filename", "s.xml"}, {"grep", "Close"}});
  EXPECT_FALSE(read.isError) << read.text;
  EXPECT_FALSE(call(ReadXMLFileTool(), {{"filename", "s.xml"}}).isError);
  mcp::ToolResult r =
      call(ReportTool(console()), {{"kind", "xml"}, {"filename", "s.xml"}, {"element", "Cue"}});
  EXPECT_FALSE(r.isError) << r.text;
  // The report's own output also lands in the target folder.
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere/s-Cue.csv"));
}

// ma3_export_xml describes only a file this call wrote: a console that answers success without
// writing leaves the older file of that name undescribed and untouched, and a name that is a
// link or a special file is refused before the console is asked (it would write through it).
TEST_F(ToolsTest, ExportXMLDescribesOnlyTheFileThisCallWrote) {
  answer("export_object", {{"exported", true}});
  const mcp::Tool tool = ExportXMLTool(console());
  const std::string older = "<Old><Cue No='7'/></Old>";
  // Its root and its single cue differ from kCueExport, so the replies and the file's content show
  // which version was described.
  ASSERT_TRUE(writeExport("decoy.xml", older).has_value());

  // The hook writes nothing here, so decoy.xml stays exactly as it was before the call, and
  // success alone must not be believed.
  mcp::ToolResult stale = call(tool, {{"address", "Sequence 1"}, {"filename", "decoy.xml"}});
  EXPECT_TRUE(stale.isError);
  EXPECT_EQ(stale.text, "MA3 reported exporting \"Sequence 1\" to " + dir() +
                            "/decoy.xml, but that file is unchanged since before this call: the "
                            "export did not write it. The older file there is left as it was.");
  EXPECT_EQ(read("decoy.xml"), older);

  // The same name rewritten by the console (here in place, as a console does) is described.
  exportContent_ = kCueExport;
  // The rewrite keeps the inode, so a check that compared inodes alone would take this new export
  // for the stale file.
  mcp::ToolResult fresh = call(tool, {{"address", "Sequence 1"}, {"filename", "decoy.xml"}});
  ASSERT_FALSE(fresh.isError) << fresh.text;
  EXPECT_THAT(fresh.text, HasSubstr("- Cue ×3"));
  EXPECT_THAT(fresh.text, Not(HasSubstr("Old")));

  const std::string outside = tmp_ / "user.xml";
  ASSERT_TRUE(core::WriteFileAtomic(outside, older).has_value());
  struct Case {
    std::string name, message;
  };
  // Filled at run time because links may be unavailable; the special file is then still tested,
  // where skipping would lose that case too.
  std::vector<Case> cases;
  if (MakeLink(outside, dir() + "/link.xml")) {
    cases.push_back({"link.xml", dir() + "/link.xml is a symbolic link: not exporting through it. "
                                         "Remove the link or give another filename."});
  }
#ifdef _WIN32
  // Windows has no FIFOs: a folder is the special file there.
  fs::create_directory(dir() + "/folder.xml");
  cases.push_back({"folder.xml", dir() + "/folder.xml exists and is not a plain file: not "
                                         "exporting to it. Remove it or give another filename."});
#else
  // Opening a FIFO normally blocks until the other end is opened, so code that opened this name
  // before checking its type could hang the test.
  ASSERT_EQ(::mkfifo((dir() + "/pipe.xml").c_str(), 0644), 0);
  cases.push_back({"pipe.xml", dir() + "/pipe.xml exists and is not a plain file: not exporting "
                                       "to it. Remove it or give another filename."});
#endif
  // The two calls above did reach the console, so the check compares with this count rather than
  // with zero.
  const size_t asked = calls().size();
  for (const Case& c : cases) {
    mcp::ToolResult r = call(tool, {{"address", "Sequence 1"}, {"filename", c.name}});
    EXPECT_TRUE(r.isError) << c.name;
    EXPECT_EQ(r.text, c.message);
  }
  EXPECT_EQ(calls().size(), asked) << "the console was not asked";
  // The link's target must keep its old content as well; an unchanged query count alone would not
  // show a write made by the tool itself.
  EXPECT_EQ(*core::ReadFile(outside), older);
}

TEST_F(ToolsTest, ReadToolsReadTheirArguments) {
  ASSERT_TRUE(writeExport("patch.csv", "FID,Type\n101,Spot\n102,Wash\n").has_value());
  // "WASH" finds "Wash" because grep ignores case. The three lines of 9 bytes give the 27 bytes in
  // the reply, and the match keeps its line number in the file, 3, rather than being renumbered
  // from 1.
  mcp::ToolResult r =
      call(ReadExportTool(), {{"filename", "patch.csv"}, {"grep", "WASH"}, {"maxBytes", "5"}});
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(r.text,
            "patch.csv — 3 lines, 27 bytes\nLines 1–3 matching \"WASH\": 1\n\n     3  102,Wash\n");
  // A range that cannot be read is an error, not a request for the whole file, and the message
  // quotes the text and shows a valid form.
  mcp::ToolResult rows = call(ReadExportTool(), {{"filename", "patch.csv"}, {"rows", "x"}});
  EXPECT_TRUE(rows.isError);
  EXPECT_EQ(rows.text, R"(rows: "x" is not a line range like "11-60")");
  EXPECT_THAT(call(ReadExportTool(), json::object()).text, StartsWith("Exports folder: " + dir()));

  ASSERT_TRUE(writeExport("s.xml", kCueExport).has_value());
  mcp::ToolResult x = call(
      ReadXMLFileTool(), {{"filename", "s.xml"}, {"path", "GMA3File.Sequence"}, {"maxBytes", 10}});
  EXPECT_FALSE(x.isError);
  // The cut is announced together with the two ways round it, so a partial subtree is not mistaken
  // for the complete one.
  EXPECT_THAT(x.text, HasSubstr("(truncated at 10 bytes — narrow the path, or raise maxBytes)"));
}

// The query-backed tools when the console fails: the plugin's own failure (ok=false) and a
// bridge time-out end the call with the message, nothing is written to the exports folder, and
// every query asked is logged with its outcome.
TEST_F(ToolsTest, ConsoleFailuresEndTheCallAndAreLogged) {
  // Built from the timeout constant the queries use, so changing that constant does not break the
  // expected texts.
  const std::string timeout = FakeQuery::TimeoutMessage(readback::kQueryTimeoutMs);
  struct Case {
    const char* name;
    bool report;  // ma3_report, else ma3_export_xml
    json args;
    std::vector<std::pair<std::string, FakeQuery::Answer>> answers;
    std::string want;
    std::vector<std::string> wantLog;
  };
  // The show case places the time-out third, so its log must hold two successes and one failure,
  // with no entry for get_patch, which comes fourth.
  const Case cases[] = {
      {"cue list, plugin failure",
       true,
       {{"kind", "cuelist"}, {"sequence", 3}},
       {{"list_cues", FakeQuery::PluginFails("Sequence 3 not found")}},
       R"(MA3 query "list_cues" failed: Sequence 3 not found)",
       {"list_cues failed: Sequence 3 not found"}},
      {"patch, time-out",
       true,
       {{"kind", "patch"}, {"limit", 10}},
       {{"get_patch", FakeQuery::TimesOut()}},
       timeout,
       {"get_patch failed: " + timeout}},
      {"show, time-out on the third query",
       true,
       {{"kind", "show"}},
       {{"list_sequences", FakeQuery::Data({{"sequences", json::array()}})},
        {"list_macros", FakeQuery::Data({{"macros", json::array()}})},
        {"list_presets", FakeQuery::TimesOut()}},
       timeout,
       {"list_sequences ok", "list_macros ok", "list_presets failed: " + timeout}},
      {"export, plugin failure",
       false,
       {{"address", "Sequence 7"}},
       {{"export_object", FakeQuery::PluginFails("object not found: Sequence 7")}},
       R"(MA3 query "export_object" failed: object not found: Sequence 7)",
       {"export_object failed: object not found: Sequence 7"}},
      {"export, time-out",
       false,
       {{"address", "Sequence 7"}},
       {{"export_object", FakeQuery::TimesOut()}},
       timeout,
       {"export_object failed: " + timeout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the log and the exports folder together, so the log read back below holds this
    // case's entries alone.
    fs::remove_all(tmp_ / "shared");
    // Answers from earlier cases stay in the fake. That does no harm, because a case sets the
    // answer to each query it reaches: export_object, used twice, is replaced the second time.
    for (const auto& [name, a] : c.answers) fake_.Set(name, a);
    const mcp::ToolResult r =
        call(c.report ? ReportTool(console()) : ExportXMLTool(console()), c.args);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.text, c.want);
    // Holds for the exports as well, although they may create the folder before asking: an empty
    // folder and a missing one both give an empty list.
    EXPECT_THAT(files(), IsEmpty());
    EXPECT_EQ(logged(), c.wantLog);
  }
}

}  // namespace
}  // namespace tessaly::server
