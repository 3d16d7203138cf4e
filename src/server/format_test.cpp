#include "server/format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessaly::server {
namespace {

using nlohmann::json;

TEST(FormatData, Table) {
  struct Case {
    const char* name;
    const char* data;
    std::string want;
  };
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
  EXPECT_EQ(formatData(d), d.dump());
  d["fixtures"][1]["values"] = {{"Dimmer", 0}};
  EXPECT_EQ(formatData(d),
            "attributes=[\"Dimmer\"] count=2\nfixtures:\nfid\tvalues.Dimmer\n1\t50\n2\t0");
}

}  // namespace
}  // namespace tessaly::server
