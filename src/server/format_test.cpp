/*
 * Checks the text formatData gives for JSON values in two ways. Fixed pairs of input and output
 * pin the format itself: the scalar line, the sorted tab-separated table and the fallback to
 * compact JSON. plainFormat rebuilds the same text row by row, and the last test compares the two
 * on unusual numbers, control characters and changing record shapes. Because scalarLine and the
 * walk under flatten serve formatData too, a mistake in those could pass the comparison, and the
 * fixed pairs are what guards them.
 */
#include "server/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessaly::server {
namespace {

using nlohmann::json;

TEST(FormatData, Table) {
  struct Case {
    const char* name;
    const char* data;
    std::string want;
  };
  // The wanted texts spell out the separators: in the case of missing members, a tab at the start
  // of a line is an empty first cell and a tab at its end an empty last one.
  const Case cases[] = {
      {"sequences with count",
       R"({"count":2,"sequences":[{"no":1,"name":"Main","cueCount":3},{"no":2,"name":"FX","cueCount":0}]})",
       "count=2\nsequences:\ncueCount\tname\tno\n3\tMain\t1\n0\tFX\t2"},
      {"empty list", R"({"count":0,"fixtures":[]})", "count=0\nfixtures:\n(none)"},
      {"list only", R"({"fixtures":[{"fid":1}]})", "fixtures:\nfid\n1"},
      {"nested objects become dotted columns",
       R"({"count":1,"results":[{"addr":"Macro 5.1","ok":true,"props":{"Wait":"Go","Command":"Go+"}}]})",
       "count=1\nresults:\naddr\tok\tprops.Command\tprops.Wait\nMacro 5.1\ttrue\tGo+\tGo"},
      {"a list inside a record falls back to JSON",
       R"({"count":1,"fixtures":[{"fid":1,"values":[]}]})",
       R"({"count":1,"fixtures":[{"fid":1,"values":[]}]})"},
      {"two record lists fall back to JSON", R"({"a":[],"b":[]})", R"({"a":[],"b":[]})"},
      {"plain map is sorted compact JSON", R"({"version":"0.7.0","ok":true,"fp":"ab12cd34"})",
       R"({"fp":"ab12cd34","ok":true,"version":"0.7.0"})"},
      {"tab and line feed stay inside the cell", R"({"cues":[{"name":"a\tb","command":"x\ny"}]})",
       "cues:\ncommand\tname\nx\\ny\ta b"},
      {"missing members give empty cells", R"({"rows":[{"a":1,"b":2},{"b":3},{"a":4}]})",
       "rows:\na\tb\n1\t2\n\t3\n4\t"},
      {"numbers are plain in cells", R"({"n":1000000,"rows":[{"x":0.0000001,"y":-0.25,"z":2.5}]})",
       "n=1000000\nrows:\nx\ty\tz\n0.0000001\t-0.25\t2.5"},
      {"capitals sort first", R"({"rows":[{"b":1,"B":2,"a":3}]})", "rows:\nB\ta\tb\n2\t3\t1"},
      {"scalar that is an object is compact JSON",
       R"({"attributes":["Dimmer"],"fixtures":[{"fid":1}]})",
       "attributes=[\"Dimmer\"]\nfixtures:\nfid\n1"},
      {"not a map", R"([1,2])", "[1,2]"},
      {"html characters escaped", R"("<a&b>")", R"("\u003ca\u0026b\u003e")"},
      {"json numbers", R"([1e21,1e-7,0.000001,2.0])", "[1e+21,1e-07,0.000001,2]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatData(json::parse(c.data)), c.want) << c.name;
  }
}

TEST(FormatData, ProgrammerAnswerWithOneEmptyValueSetIsJSON) {
  // An empty values array on one fixture makes that record unflattenable.
  json d = json::parse(
      R"({"attributes":["Dimmer"],"count":2,"fixtures":[{"fid":1,"values":{"Dimmer":50}},{"fid":2,"values":[]}]})");
  // dump() can serve as the expected text because it too gives sorted members without blanks, and
  // nothing in this data needs escaping.
  EXPECT_EQ(formatData(d), d.dump());
  d["fixtures"][1]["values"] = {{"Dimmer", 0}};
  EXPECT_EQ(formatData(d),
            "attributes=[\"Dimmer\"] count=2\nfixtures:\nfid\tvalues.Dimmer\n1\t50\n2\t0");
}

// The table form built the plain way, one Row of cell texts per record, from the pieces that
// format.h declares: what formatData must give, byte for byte.
std::string plainFormat(const json& v) {
  if (!v.is_object() || v.empty()) return compactJSON(v);
  const std::string* listName = nullptr;
  const json* list = nullptr;
  for (const auto& [name, value] : v.items()) {
    // An empty array passes allObjects and so counts as a record list: {"a":[],"b":[]} has two and
    // falls back to JSON, while ["Dimmer"] does not pass and stays on the scalar line.
    if (value.is_array() && allObjects(value)) {
      if (list != nullptr) return compactJSON(v);
      listName = &name;
      list = &value;
    }
  }
  if (list == nullptr) return compactJSON(v);
  std::vector<Row> rows;
  for (const json& record : *list) {
    Row row;
    // A list inside a single record gives up the table for the whole value, not just for that row.
    if (!flatten(record, "", row)) return compactJSON(v);
    rows.push_back(std::move(row));
  }
  std::string out = scalarLine(v, *listName);
  if (!out.empty()) out += "\n";
  out += *listName + ":\n";
  if (rows.empty()) return out + "(none)";
  const std::vector<std::string> cols = columns(rows);
  for (size_t i = 0; i < cols.size(); ++i) out += (i > 0 ? "\t" : "") + cols[i];
  for (const Row& row : rows) {
    // Members come in byte order, so a record with "a":{"x":"nested"} and "a.x":"literal dot" sets
    // the column a.x twice and ends with "literal dot".
    std::map<std::string, std::string> cells;
    for (const auto& [name, text] : row) cells[name] = text;  // a repeated column keeps the last
    out += "\n";
    // Indexing the map creates an empty text for a column this record lacks, so the rows keep the
    // same number of tabs.
    for (size_t i = 0; i < cols.size(); ++i) out += (i > 0 ? "\t" : "") + cells[cols[i]];
  }
  return out;
}

TEST(FormatData, SameTextAsThePlainTableBuild) {
  // JSON text has no NaN or infinity, so the cases of this test are built as values and not
  // parsed.
  const double nan = std::nan("");
  json many = json::array();
  // The shapes change so that column numbers cannot just be reused from the record before. Record
  // 0 has no name, so formatRecordSet numbers Zz, fade, no, part.info and part.n as 0 to 4 and
  // name as 5 when record 1 brings it, although name stands at position 2 in the header.
  for (int i = 0; i < 300; ++i) {
    json r = {{"no", i * 0.25}, {"name", "Cue " + std::to_string(i)}};
    if (i % 3 == 0) r["fade"] = nullptr;
    if (i % 7 == 0) r["part"] = {{"info", i % 2 ? "a\tb" : "x"}, {"n", i}};
    if (i % 11 == 0) r.erase("name");
    if (i % 13 == 0) r["Zz"] = i % 2 == 0;
    many.push_back(std::move(r));
  }
  struct Case {
    const char* name;
    json data;
  };
  // The numbers include 1e-6 and 2^53, where appendNumber changes its way of writing. In the
  // nested case the first record is read as a.x, a.y.z, a-b, but '-' sorts before '.', so its
  // cells are out of column order and take the branch that lays out the line first.
  const Case cases[] = {
      {"unicode and escapes",
       {{"rows",
         {{{"s", "Wäsch ✓ 😀"}, {"t", "tab\there\nline\r\\ \"q\" <a&b>"}},
          {{"s", "\t\n\t"}, {"t", "\n"}},
          {{"s", ""}, {"t", "end\t"}}}}}},
      {"numbers",
       {{"n", 1.5},
        {"rows",
         {{{"x", 0.0}, {"y", -0.0}, {"z", 1e-7}},
          {{"x", 1e21}, {"y", 9007199254740992.0}, {"z", 9007199254740993LL}},
          {{"x", -123.456}, {"y", 0.1}, {"z", 18446744073709551615ULL}},
          {{"x", 1e-6}, {"y", -5e-324}, {"z", 1.7976931348623157e308}},
          {{"x", nan}, {"y", INFINITY}, {"z", -4503599627370495.5}},
          {{"x", 42}, {"y", -7}, {"z", 3.0}}}}}},
      {"nulls and booleans",
       {{"ok", true}, {"rows", {{{"a", nullptr}, {"b", false}}, {{"a", true}, {"b", nullptr}}}}}},
      {"nested values in varied shapes",
       {{"rows",
         {{{"a", {{"x", 1}, {"y", {{"z", "deep"}}}}}, {"a-b", 2}},
          {{"a-b", 3}},
          {{"a", json::object()}, {"b", 1}},
          {{"a.x", "literal dot"}, {"a", {{"x", "nested"}}}}}}}},
      {"empty records and an empty list", {{"rows", {json::object(), json::object()}}}},
      {"empty list", {{"count", 0}, {"rows", json::array()}}},
      {"scalars of every kind", {{"a", {1, "x"}}, {"b", {{"k", "<v>"}}}, {"rows", {{{"c", 1}}}}}},
      {"a list inside a record", {{"rows", {{{"a", 1}}, {{"a", {1, 2}}}}}}},
      {"many records of changing shapes", {{"count", 300}, {"cues", many}}},
      {"not a record set", {{"a", "\u2028"}, {"b", nan}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatData(c.data), plainFormat(c.data)) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::server
