/*
 * Feeds the two answer parsers mixed and malformed JSON, checking that stray values are skipped
 * and that odd members fall back to null, empty text or no value.
 */
#include "exports/reportfiles.h"

#include <gtest/gtest.h>

namespace tessaly::exports {
namespace {

using json = nlohmann::json;

TEST(ParseData, CueListShapes) {
  std::vector<reports::CueData> c = parseCueListData(
      {{"cues", {{{"no", 2.5}, {"name", 7}, {"trigTime", nullptr}, {"command", "Go+"}}, "x", 3}}});
  // The list also holds "x" and 3, which are not objects, so a single cue remains.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].No, 2.5);
  EXPECT_EQ(c[0].Name, "7");
  EXPECT_TRUE(c[0].TrigTime.is_null());
  EXPECT_TRUE(c[0].Fade.is_null());
  EXPECT_EQ(c[0].Command, "Go+");
  EXPECT_TRUE(parseCueListData(json::array()).empty());
  EXPECT_TRUE(parseCueListData({{"cues", "none"}}).empty());
}

TEST(ParseData, PatchShapes) {
  reports::PatchData p =
      parsePatchData({{"total", 12.9},
                      {"returned", "2"},
                      {"fixtures", {{{"fid", 1}, {"patch", "1.1"}, {"type", nullptr}}, 5}}});
  EXPECT_EQ(p.Total, 12);
  // The string "2" is not converted: a total must be a JSON number, while 12.9 is truncated to 12.
  EXPECT_FALSE(p.Returned.has_value());
  ASSERT_EQ(p.Fixtures.size(), 1u);
  EXPECT_EQ(p.Fixtures[0].FID, 1);
  EXPECT_TRUE(p.Fixtures[0].CID.is_null());
  EXPECT_EQ(p.Fixtures[0].Type, "");
  EXPECT_EQ(p.Fixtures[0].Patch, "1.1");
  reports::PatchData none = parsePatchData("text");
  EXPECT_FALSE(none.Total.has_value());
  EXPECT_TRUE(none.Fixtures.empty());
}

}  // namespace
}  // namespace tessaly::exports
