/*
 * Pins the exact text that the report toolkit produces, so a change of a blank, a line feed or a
 * plural shows up as a failure. The checks climb from single values (cell text, number parsing)
 * through range lines, counts and lists to the CSV, markdown and digest built from a whole table.
 * The larger outputs take their rows from one shared builder, whose numbered names show where a
 * table was cut. Inputs and expected text stand side by side, and the tests share no mutable
 * state, so their order does not matter.
 */
#include "reports/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessaly::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;

// Rows are numbered from 1, so "Cue 11" is the first name past the ten-row limit, and its absence
// shows that the table was cut. With n = 0 the columns remain and only the rows are empty.
Table rowsOf(size_t n) {
  Table t{{"No", "Name"}, {}};
  for (size_t i = 1; i <= n; ++i) t.Rows.push_back({std::to_string(i), "Cue " + std::to_string(i)});
  return t;
}

// The number cases sit on both sides of the switch to exponent form: 100000 has decimal exponent 5
// and stays plain, 1000000.0 has 6 and becomes 1e+06; 0.0001 has -4 and stays plain, 2.5e-05 has
// -5 and does not.
TEST(Str, CellTextOfValues) {
  struct Case {
    json v;
    std::string want;
  } cases[] = {
      {nullptr, ""},        {1, "1"},           {2.5, "2.5"},
      {1000000.0, "1e+06"}, {100000, "100000"}, {0.0001, "0.0001"},
      {2.5e-05, "2.5e-05"}, {1.5e7, "1.5e+07"}, {true, "true"},
      {"<nil>", ""},        {"Cue 1", "Cue 1"}, {json::array({1, "a"}), "[1,\"a\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.v), c.want) << c.v.dump();
}

TEST(Num, ReadsNumbersAndNumericTexts) {
  EXPECT_EQ(num(json(" 3.5 ")), 3.5);
  // A no-break space counts as white space to trim, though it is not ASCII.
  EXPECT_EQ(num(json("\u00A0-2\n")), -2);
  // A leading plus must be accepted; std::from_chars on its own rejects one.
  EXPECT_EQ(num(json("+4")), 4);
  EXPECT_EQ(num(json(7)), 7);
  EXPECT_EQ(num(json(0.25)), 0.25);
  // The whole trimmed text must be a number: "3x" and "1 2" fail instead of yielding their leading
  // digits. A list holding one number is not unwrapped, and true does not count as 1.
  for (const json& v : {json("abc"), json(""), json("3x"), json("1 2"), json(true), json(nullptr),
                        json::array({1}), json::object()}) {
    EXPECT_FALSE(num(v).has_value()) << v.dump();
  }
}

TEST(IntsIn, WholeNumbersOnly) {
  // 2.5 is dropped, not rounded. 1e300 has no fraction but exceeds the 64-bit range, and
  // converting such a double to an integer is undefined in C++, so the range has to be checked
  // first.
  std::vector<json> values = {1, 2.0, 2.5, "3", "x", nullptr, "4.0", 1e300, -7};
  EXPECT_THAT(intsIn(values), ElementsAre(1, 2, 3, 4, -7));
}

// Cue numbers with fractions: every cue counts, the range spans them all, fractional numbers
// fill no whole-number gap, and repeats of any number are duplicates.
TEST(NumberRange, Lines) {
  // In the case ending in 7.25, the whole numbers run only from 1 to 4, so 2 and 3 are gaps while
  // 5 to 7 are not. The text "4" equals the number 4 and makes it a duplicate. With 0.1 and 0.2
  // there is no whole number, hence no gap line.
  struct Case {
    std::vector<json> values;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, {}},
      {{nullptr, "x"}, {}},
      {{1, 2, 2.5, 3, 4, 5, 6, 7, 8, 9, 10}, {"Cues 1–10 (11 cues)"}},
      {{0.5, 1, "1.5", 3}, {"Cues 0.5–3 (4 cues)", "Gaps: 2"}},
      {{2.5, 1, 2.5, 4, "4", 7.25}, {"Cues 1–7.25 (6 cues)", "Gaps: 2, 3", "Duplicates: 2.5, 4"}},
      {{0.1, 0.2}, {"Cues 0.1–0.2 (2 cues)"}},
      {{3, 3, 3}, {"Cues 3–3 (3 cues)", "Duplicates: 3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberRange(c.values, "Cues", "cue"), c.lines) << json(c.values).dump();
  }
  // Twelve fractional numbers, each twice: no gap line can arise, so the last line is the
  // duplicates, ten listed and two counted.
  std::vector<json> many;
  for (int i = 1; i <= 12; ++i) many.insert(many.end(), {i + 0.5, i + 0.5});
  EXPECT_EQ(numberRange(many, "Cues", "cue").back(),
            "Duplicates: 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5 (+2 more)");
}

TEST(RangeGaps, Lines) {
  EXPECT_THAT(rangeGaps({}, "Cues", "cue"), IsEmpty());
  // Unsorted input must give the same range as sorted input.
  EXPECT_THAT(rangeGaps({3, 1, 2}, "Cues", "cue"), ElementsAre("Cues 1–3 (3 cues)"));
  EXPECT_THAT(rangeGaps({5}, "Cues", "cue"), ElementsAre("Cues 5–5 (1 cue)"));
  EXPECT_THAT(rangeGaps({1, 2, 4, 4}, "Cues", "cue"),
              ElementsAre("Cues 1–4 (4 cues)", "Gaps: 3", "Duplicates: 4"));
  // Between 1 and 30 lie 28 missing numbers: ten are listed, 18 counted.
  EXPECT_THAT(
      rangeGaps({1, 30}, "FIDs", "fixture"),
      ElementsAre("FIDs 1–30 (2 fixtures)", "Gaps: 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 (+18 more)"));
  // A value repeated three times is one duplicate; duplicates list at most ten.
  EXPECT_THAT(rangeGaps({7, 7, 7, 8}, "Cues", "cue"),
              ElementsAre("Cues 7–8 (4 cues)", "Duplicates: 7"));
  std::vector<int64_t> many;
  for (int64_t i = 1; i <= 12; ++i) many.insert(many.end(), {i, i});
  EXPECT_EQ(rangeGaps(many, "Cues", "cue").back(),
            "Duplicates: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 (+2 more)");
}

TEST(RangeGaps, WidestRangeIsCountedWithoutListingIt) {
  const int64_t lo = std::numeric_limits<int64_t>::min();
  const int64_t hi = std::numeric_limits<int64_t>::max();
  std::vector<std::string> lines = rangeGaps({hi, lo}, "FIDs", "fixture");
  // Stops the test here if the gap line is missing, since indexing it below would then run past
  // the end.
  ASSERT_EQ(lines.size(), 2u);
  // Both ends are present, so 2^64 - 2 numbers are missing; less the ten listed,
  // 18446744073709551604 remain. That count does not fit a signed 64-bit integer.
  EXPECT_EQ(lines[1],
            "Gaps: -9223372036854775807, -9223372036854775806, -9223372036854775805, "
            "-9223372036854775804, -9223372036854775803, -9223372036854775802, "
            "-9223372036854775801, -9223372036854775800, -9223372036854775799, "
            "-9223372036854775798 (+18446744073709551604 more)");
}

TEST(ListInts, CutsAtMax) {
  std::vector<int64_t> v = {4, 5, 6};
  EXPECT_EQ(listInts(v, 10), "4, 5, 6");
  EXPECT_EQ(listInts(v, 2), "4, 5 (+1 more)");
  EXPECT_EQ(listInts({}, 2), "");
}

TEST(Counter, TopKeepsFirstSeenOrderAmongTies) {
  counter c;
  // Time and Sound tie at two, and Time was seen first although Sound sorts first by name, so the
  // result cannot come from the order of the map's keys. The empty key must not raise the distinct
  // count.
  for (std::string_view k :
       {"Follow", "Time", "", "Sound", "Follow", "Time", "Sound", "Follow", "Follow", "Follow"}) {
    c.add(k);
  }
  EXPECT_EQ(c.distinct(), 3u);
  // The trailing number counts the keys left out, not their occurrences.
  EXPECT_EQ(c.top(2), "Follow ×5, Time ×2, +1 more");
  EXPECT_EQ(c.top(3), "Follow ×5, Time ×2, Sound ×2");
  counter one;
  one.add("Go");
  EXPECT_EQ(one.top(2), "Go ×1");
  EXPECT_EQ(counter().top(3), "");
}

TEST(Plural, OnlyOneIsSingular) {
  EXPECT_EQ(plural(1), "");
  EXPECT_EQ(plural(0), "s");
  EXPECT_EQ(plural(2), "s");
  EXPECT_EQ(plural(-1), "s");
}

TEST(Filename, AfterLastSeparator) {
  EXPECT_EQ(filename("/a/b/patch.csv"), "patch.csv");
  // A backslash separates on every platform, unlike in std::filesystem::path on POSIX systems.
  EXPECT_EQ(filename("C:\\x\\y.csv"), "y.csv");
  EXPECT_EQ(filename("plain.csv"), "plain.csv");
}

TEST(CSV, QuotesOnlyWhereNeeded) {
  EXPECT_THAT(
      csvFields({"a,b", "say \"hi\"", "two\nlines", "cr\ronly", " pad ", ""}),
      ElementsAre("\"a,b\"", "\"say \"\"hi\"\"\"", "\"two\nlines\"", "cr\ronly", " pad ", ""));
  // Short and long rows keep their own number of fields; no commas are added to match the header.
  Table t{{"No", "Name, full"}, {{"1", "Open"}, {"2"}, {"3", "x", "extra"}}};
  EXPECT_EQ(FormatCSV(t), "No,\"Name, full\"\n1,Open\n2\n3,x,extra\n");
  EXPECT_EQ(FormatCSV(Table{{"A", "B"}, {}}), "A,B\n");
}

TEST(Markdown, TableEscapesCellsNotHeadings) {
  EXPECT_EQ(mdCell("a|b\nc\rd"), "a\\|b c\rd");
  std::vector<std::vector<std::string>> rows = {{"1", "x|y"}, {}, {"3", "line\nbreak"}};
  EXPECT_EQ(markdownTable({"No", "A|B"}, rows, 0),
            "| No | A|B |\n| --- | --- |\n| 1 | x\\|y |\n|  |\n| 3 | line break |\n");
  EXPECT_EQ(markdownTable({"No", "A", "B"}, rows, 1),
            "| No | A | B |\n| --- | --- | --- |\n| 1 | x\\|y |\n");
  // A limit above the row count acts like 0: all rows are written.
  EXPECT_EQ(markdownTable({"No"}, rows, 5), markdownTable({"No"}, rows, 0));
  EXPECT_EQ(markdownTable({}, {{}}, 0), "|  |\n| --- |\n|  |\n");
}

TEST(FormatSummary, FileText) {
  EXPECT_EQ(FormatSummary("Cue List — Sequence 1", {"Cues 1–2 (2 cues)", "1 cue unnamed"},
                          "cuelist-seq1.csv", rowsOf(2)),
            "# Cue List — Sequence 1\n\n"
            "## Summary\n\n- Cues 1–2 (2 cues)\n- 1 cue unnamed\n\n"
            "## Rows (2)\n\n"
            "| No | Name |\n| --- | --- |\n| 1 | Cue 1 |\n| 2 | Cue 2 |\n"
            "\nFull data: cuelist-seq1.csv\n");
  // Without summary lines their heading goes too, and without rows "No rows." replaces both the
  // table and the data file line.
  EXPECT_EQ(FormatSummary("Empty", {}, "e.csv", rowsOf(0)), "# Empty\n\nNo rows.\n");

  // Ten rows still count as the full table; the eleventh changes the heading to a sample.
  std::string ten = FormatSummary("T", {}, "t.csv", rowsOf(10));
  EXPECT_THAT(ten, ::testing::HasSubstr("## Rows (10)\n\n"));
  EXPECT_THAT(ten, ::testing::HasSubstr("| 10 | Cue 10 |\n\nFull data: t.csv\n"));
  std::string eleven = FormatSummary("T", {}, "t.csv", rowsOf(11));
  EXPECT_THAT(eleven, ::testing::HasSubstr("## Sample (first 10 of 11 rows)\n\n"));
  EXPECT_THAT(eleven, ::testing::HasSubstr("| 10 | Cue 10 |\n\nFull data: t.csv\n"));
  EXPECT_THAT(eleven, ::testing::Not(::testing::HasSubstr("Cue 11")));
}

// Starts with a line feed to leave a blank line after the row count, and ends without one, so a
// cut digest has no final line feed. The example slice starts at 11, the first row not shown.
constexpr char kClosing[] =
    "\nThe rows were NOT all returned here. Read what you need from the CSV with ma3_read_export "
    "(grep=\"…\" to filter, rows=\"11-60\" for a slice) rather than regenerating the report.";

TEST(Digest, OneRow) {
  Digest d{"Patch Sheet — 1 fixture",
           "/x/exports/patch.md",
           "/x/exports/patch.csv",
           {"Fixture types: Spot ×1 (1 distinct)"},
           rowsOf(1)};
  EXPECT_EQ(d.String(),
            std::string("Patch Sheet — 1 fixture\n"
                        "Summary: /x/exports/patch.md\n"
                        "Data:    /x/exports/patch.csv (1 row)\n"
                        "\nSummary\n- Fixture types: Spot ×1 (1 distinct)\n"
                        "\nFirst 1 row:\n| No | Name |\n| --- | --- |\n| 1 | Cue 1 |\n"));
}

// The advice to read the rest from the CSV stands only under a table that left rows out.
TEST(Digest, SaysRowsWereLeftOutOnlyWhenTheyWere) {
  struct Case {
    size_t rows;
    bool cut;
  } cases[] = {{1, false}, {9, false}, {10, false}, {11, true}, {400, true}};
  // Ten and eleven rows are the two sides of the limit.
  for (const Case& c : cases) {
    std::string s = Digest{"T", "/e/t.md", "/e/t.csv", {}, rowsOf(c.rows)}.String();
    EXPECT_EQ(s.find("NOT all returned") != std::string::npos, c.cut) << c.rows << "\n" << s;
    // Without a final "s" the search matches one row left out as well as many.
    EXPECT_EQ(s.find(" more row") != std::string::npos, c.cut) << c.rows;
    // The explicit size_t is needed because std::min cannot deduce one type from a size_t and an
    // int.
    const std::string last = "| " + std::to_string(std::min<size_t>(c.rows, 10)) + " | Cue " +
                             std::to_string(std::min<size_t>(c.rows, 10)) + " |\n";
    if (!c.cut) {
      EXPECT_THAT(s, ::testing::EndsWith(last)) << c.rows;
    }
  }
}

TEST(Digest, ManyRowsNameTheCSV) {
  Digest d{"Cue List — Sequence 1",
           "/x/exports/cuelist-seq1.md",
           "/x/exports/cuelist-seq1.csv",
           {},
           rowsOf(25)};
  std::string s = d.String();
  EXPECT_THAT(s, ::testing::StartsWith(
                     "Cue List — Sequence 1\nSummary: /x/exports/cuelist-seq1.md\n"
                     "Data:    /x/exports/cuelist-seq1.csv (25 rows)\n\nFirst 10 rows:\n"));
  // Here the CSV goes by its bare file name, while the Data line above carries the full path.
  EXPECT_THAT(s, ::testing::HasSubstr("| 10 | Cue 10 |\n\n15 more rows in cuelist-seq1.csv.\n" +
                                      std::string(kClosing)));
  EXPECT_THAT(s, ::testing::EndsWith("regenerating the report."));
  EXPECT_THAT(s, ::testing::Not(::testing::HasSubstr("Cue 11")));
  // The closing line feed in the pattern keeps it from matching the "Summary: " path line.
  EXPECT_THAT(s, ::testing::Not(::testing::HasSubstr("\nSummary\n")));
}

TEST(Digest, WithoutDataOrRows) {
  // An empty data path drops the Data line, and an empty table drops the row section.
  Digest show{"Show Overview", "/x/exports/show.md", "", {"2 sequences, 5 cues total"}, {}};
  EXPECT_EQ(show.String(),
            "Show Overview\nSummary: /x/exports/show.md\n\nSummary\n- 2 sequences, 5 cues total\n");
  // With a data path but no rows, the Data line stays and reports 0 rows, and no table header is
  // printed.
  Digest empty{"T", "/s.md", "/s.csv", {}, Table{{"A"}, {}}};
  EXPECT_EQ(empty.String(), "T\nSummary: /s.md\nData:    /s.csv (0 rows)\n");
}

}  // namespace
}  // namespace tessaly::reports
