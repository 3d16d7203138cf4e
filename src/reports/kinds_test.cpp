/*
 * Pins the exact wording, order and numbers of the report text, as well as the table cells behind
 * it. Small builders fill in the fields a case does not care about, so the values written out in a
 * test are the ones that drive its result. Inputs mix numbers, numeric text, unreadable text and
 * nulls to show which of them are counted and which are skipped.
 */
#include "reports/kinds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::reports {
namespace {

using ::testing::ElementsAre;
using json = nlohmann::json;

// The defaults give a named cue without trigger, times or command, so a case adds just the summary
// lines it sets up.
CueData cue(json no, std::string name = "C", std::string trig = "", json time = nullptr,
            json fade = nullptr, std::string command = "") {
  // Positional, so it must follow the field order of CueData; the bare nullptr is Delay.
  return CueData{std::move(no),   std::move(name), std::move(trig),   std::move(time),
                 std::move(fade), nullptr,         std::move(command)};
}

// CID stays null, and so renders as an empty cell.
FixtureData fixture(json fid, std::string type, std::string patch) {
  return FixtureData{std::move(fid), nullptr, "Fx", std::move(type), "Mode 1", std::move(patch)};
}

TEST(CueList, SummaryLinesInOrder) {
  std::vector<CueData> cues = {
      cue(1, "Open", "Go", nullptr, 2),
      cue(2, "", "Follow", 0, 3, "Go+ Sequence 2"),
      cue(2.5, "Mid", "Time", "2.5", ""),
      cue(4, "", "Time", 3, "x"),
      cue("4", "Close", "", "abc", nullptr, "Off Sequence 1"),
  };
  EXPECT_THAT(
      SummarizeCueList(cues),
      ElementsAre(
          "Cues 1–4 (5 cues)", "Gaps: 3", "Duplicates: 4", "Triggers: Time ×2, Go ×1, Follow ×1",
          "Timed triggers: 2 cues totalling 5.5s — the sequence's unattended runtime",
          "Fade: 5s total, 1.0s average per cue",
          "2 cues fire a Command (needs \"Command Enable\" on the sequence)", "2 cues unnamed"));
}

// Null cue numbers suppress the range line, leaving the trigger line alone. Time and Follow tie at
// 3, and Time was seen first. Adding A to D makes seven distinct triggers against a limit of six,
// so D becomes "+1 more".
TEST(CueList, TriggerTiesKeepFirstSeenOrderAndCountTheRest) {
  std::vector<CueData> cues;
  for (const char* t : {"Time", "Follow", "Time", "Follow", "Sound", "Time", "Follow"}) {
    cues.push_back(cue(nullptr, "n", t));
  }
  EXPECT_THAT(SummarizeCueList(cues), ElementsAre("Triggers: Time ×3, Follow ×3, Sound ×1"));
  for (const char* t : {"A", "B", "C", "D"}) cues.push_back(cue(nullptr, "n", t));
  EXPECT_THAT(SummarizeCueList(cues)[0],
              "Triggers: Time ×3, Follow ×3, Sound ×1, A ×1, B ×1, C ×1, +1 more");
}

TEST(CueList, FadeAverageOverAllCuesWithOneDecimal) {
  std::vector<CueData> cues = {cue(1, "a", "", nullptr, 2), cue(2, "b", "", nullptr, 3),
                               cue(3, "c", "", nullptr, "")};
  // Index 1 is the fade line, because there are no triggers to come between it and the range. The
  // empty fade adds nothing to the 5 but still counts in the divisor of 3.
  EXPECT_EQ(SummarizeCueList(cues)[1], "Fade: 5s total, 1.7s average per cue");
  // A single timed cue is singular; non-positive fades total nothing.
  std::vector<CueData> one = {cue(1, "a", "", 1e6, -1)};
  // The fade total of -1 produces no line, and a million seconds appears in the short number form.
  EXPECT_THAT(
      SummarizeCueList(one),
      ElementsAre("Cues 1–1 (1 cue)",
                  "Timed triggers: 1 cue totalling 1e+06s — the sequence's unattended runtime"));
}

TEST(CueList, EmptyAndTable) {
  EXPECT_THAT(SummarizeCueList({}), ElementsAre("No cues in this sequence."));
  CueData c{2.5, "Mid", "Time", 1.5, 3, 0, "Go+"};
  // A default CueData holds nulls, which give empty cells, whereas the explicit Delay of 0 is
  // shown as "0".
  Table t = CueListTable({c, CueData{}});
  EXPECT_THAT(t.Columns, ElementsAre("Cue", "Name", "Trig", "Time", "Fade", "Delay", "Command"));
  EXPECT_THAT(t.Rows[0], ElementsAre("2.5", "Mid", "Time", "1.5", "3", "0", "Go+"));
  EXPECT_THAT(t.Rows[1], ElementsAre("", "", "", "", "", "", ""));
}

TEST(Patch, TitleCountsTotalAndShowsTruncation) {
  // One fixture record is enough: the title and the truncation line use the reported counts, not
  // the size of the list.
  PatchData p{1200, 1000, {fixture(1, "Spot", "1.1")}};
  EXPECT_EQ(PatchTitle(p), "Patch Sheet — 1200 fixtures (showing 1000 of 1200)");
  EXPECT_EQ(SummarizePatch(p).back(),
            "TRUNCATED: 1000 of 1200 fixtures — these stats cover only what was read; raise limit "
            "for the whole rig");
  // Without reported counts the title falls back to the number of records.
  PatchData sent{std::nullopt, std::nullopt, {fixture(1, "Spot", "1.1")}};
  EXPECT_EQ(PatchTitle(sent), "Patch Sheet — 1 fixture");
  EXPECT_THAT(SummarizePatch(sent),
              ElementsAre("Fixture types: Spot ×1 (1 distinct)",
                          "Universes (1): 1: 1 fixture, addresses 1–1", "FIDs 1–1 (1 fixture)"));
  // Equal counts mean no truncation, and the reported 3 is used although the list is empty.
  PatchData complete{3, 3, {}};
  EXPECT_EQ(PatchTitle(complete), "Patch Sheet — 3 fixtures");
}

TEST(Patch, SummaryOfUniversesFIDsAndMissingAddresses) {
  // Universe 1 holds addresses 1 and 512, and "2.001" is address 1 of universe 2. The texts "" and
  // "x" give the two fixtures without an address. The text "104" and the number 104 count as the
  // same FID, and the null FID is left out, so four remain.
  PatchData p{
      std::nullopt,
      std::nullopt,
      {fixture(101, "Spot", "1.1"), fixture(102, "Wash", "1.512"), fixture("104", "Spot", "2.001"),
       fixture(104, "", ""), fixture(nullptr, "Spot", "x")}};
  EXPECT_THAT(
      SummarizePatch(p),
      ElementsAre("Fixture types: Spot ×3, Wash ×1 (2 distinct)",
                  "Universes (2): 1: 2 fixtures, addresses 1–512; 2: 1 fixture, addresses 1–1",
                  "FIDs 101–104 (4 fixtures)", "Gaps: 103", "Duplicates: 104",
                  "2 fixtures with no patch address"));
  // An empty type is not tallied, which leaves nothing between the colon and the bracket, hence
  // the two spaces.
  PatchData untyped{std::nullopt, std::nullopt, {fixture(1, "", "")}};
  EXPECT_THAT(SummarizePatch(untyped),
              ElementsAre("Fixture types:  (0 distinct)", "FIDs 1–1 (1 fixture)",
                          "1 fixture with no patch address"));
  EXPECT_THAT(SummarizePatch(PatchData{}), ElementsAre("No fixtures patched."));
  Table t = PatchTable(p);
  EXPECT_THAT(t.Columns, ElementsAre("FID", "CID", "Name", "Type", "Mode", "Patch"));
  // The table keeps the patch text as given, while the summary reads "2.001" as address 1.
  EXPECT_THAT(t.Rows[2], ElementsAre("104", "", "Fx", "Spot", "Mode 1", "2.001"));
}

TEST(Patch, UniverseOf) {
  using P = std::optional<std::pair<int64_t, int64_t>>;
  // Covers signs, inner spaces and leading zeros on the accepting side; on the other, a second
  // dot, a missing half, trailing letters and a universe too large for 64 bits.
  struct Case {
    std::string in;
    P want;
  } cases[] = {
      {"1.001", P({1, 1})},  {"2.512", P({2, 512})},  {" 3 . 07 ", P({3, 7})},
      {"+1.-2", P({1, -2})}, {"1.2.3", std::nullopt}, {"", std::nullopt},
      {"12", std::nullopt},  {"a.1", std::nullopt},   {"1.", std::nullopt},
      {".5", std::nullopt},  {"1.5x", std::nullopt},  {"99999999999999999999.1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(universeOf(c.in), c.want) << c.in;
}

// The bar in the second sequence name exercises cell escaping, and the equal patch counts keep the
// truncation line out.
ShowOverviewData demoShow() {
  ShowOverviewData d;
  d.Sequences = {{1, "Main", 3}, {2, "Chase|Fx", 1}};
  d.Macros = {{1, "Reset", 2}};
  d.PresetPools = {{4, "Color"}};
  d.PatchSheet = {2, 2, {fixture(1, "Spot", "1.1"), fixture(2, "Spot", "1.2")}};
  return d;
}

TEST(Show, OverviewFile) {
  EXPECT_EQ(
      FormatShow(demoShow()),
      "# Show Overview\n\n"
      "## Sequences (2, 4 cues total)\n\n"
      "| Seq | Name | Cues |\n| --- | --- | --- |\n| 1 | Main | 3 |\n| 2 | Chase\\|Fx | 1 |\n"
      "\n## Macros (1)\n\n"
      "| Macro | Name | Lines |\n| --- | --- | --- |\n| 1 | Reset | 2 |\n"
      "\n## Preset pools (1)\n\n"
      "| Pool | Feature |\n| --- | --- |\n| 4 | Color |\n"
      "\n## Patch\n\n"
      "- Fixture types: Spot ×2 (1 distinct)\n"
      "- Universes (1): 1: 2 fixtures, addresses 1–2\n"
      "- FIDs 1–2 (2 fixtures)\n"
      "\nFull fixture table: run ma3_report with kind=patch (writes patch.md + patch.csv).\n");
  // An empty section keeps its heading with a count of 0 and its table header.
  ShowOverviewData bare = demoShow();
  bare.Macros.clear();
  EXPECT_THAT(
      FormatShow(bare),
      ::testing::HasSubstr("\n## Macros (0)\n\n| Macro | Name | Lines |\n| --- | --- | --- |\n"
                           "\n## Preset pools (1)"));
}

TEST(Show, SummaryLines) {
  EXPECT_THAT(SummarizeShow(demoShow()),
              ElementsAre("2 sequences, 4 cues total", "1 macro, 2 lines total", "1 preset pool",
                          "Fixture types: Spot ×2 (1 distinct)",
                          "Universes (1): 1: 2 fixtures, addresses 1–2", "FIDs 1–2 (2 fixtures)"));
  // Zero counts are still printed in the plural, and the patch part shrinks to its single message.
  EXPECT_THAT(SummarizeShow(ShowOverviewData{}),
              ElementsAre("0 sequences, 0 cues total", "0 macros, 0 lines total", "0 preset pools",
                          "No fixtures patched."));
}

TEST(XML, TitleTableAndSummary) {
  // Info is blank, empty or absent in the three records, so it counts as always empty. Name is
  // absent from the second, hence 2/3.
  XMLTableData d{"cue",
                 "seq.xml",
                 {"No", "Name", "Info"},
                 {{{"No", "1"}, {"Name", "Open"}, {"Info", " "}},
                  {{"No", "2"}, {"Info", ""}},
                  {{"No", "3"}, {"Name", "Close"}}}};
  EXPECT_EQ(XMLTitle(d), "cue — 3 elements from seq.xml");
  EXPECT_THAT(SummarizeXMLTable(d),
              ElementsAre("3 cue elements, 3 attributes", "Populated: No (3/3), Name (2/3)",
                          "Always empty (1): Info"));
  Table t = XMLTable(d);
  EXPECT_THAT(t.Columns, ElementsAre("No", "Name", "Info"));
  EXPECT_THAT(t.Rows[1], ElementsAre("2", "", ""));
  // The blank Info value survives in the table, although the summary treats it as empty.
  EXPECT_THAT(t.Rows[0], ElementsAre("1", "Open", " "));

  // One record without attributes still counts as an element, but gives neither a populated nor an
  // always empty list.
  XMLTableData one{"Part", "p.xml", {}, {{}}};
  EXPECT_EQ(XMLTitle(one), "Part — 1 element from p.xml");
  EXPECT_THAT(SummarizeXMLTable(one), ElementsAre("1 Part element, 0 attributes"));
  EXPECT_THAT(SummarizeXMLTable(XMLTableData{"Cue", "x.xml", {}, {}}),
              ElementsAre("No Cue elements in x.xml."));
}

}  // namespace
}  // namespace tessaly::reports
