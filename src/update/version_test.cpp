#include "update/version.h"

#include <gtest/gtest.h>

namespace tessaly::update {
namespace {

// Each row lists all three numbers and the identifiers, so a wrong cut shows up in the field it
// reaches. Empty text is a valid input and reads as 0.0.0.
TEST(ParseVersionTest, ReadsNumbersLeniently) {
  struct Case {
    std::string text;
    int64_t major, minor, patch;
    std::vector<std::string> pre;
  } cases[] = {
      {"v1.2.3-beta", 1, 2, 3, {"beta"}},
      {" 1.2 ", 1, 2, 0, {}},
      {"1.2.3.4", 1, 2, 0, {}},  // the third part "3.4" is no number
      {"1.x.3", 1, 0, 3, {}},
      {"", 0, 0, 0, {}},
      {"V1.2.3", 0, 2, 3, {}},  // only a lower-case v is dropped
      {"0.8.0-rc.1+build.7", 0, 8, 0, {"rc", "1"}},
      {"0.8.0+build-7", 0, 8, 0, {}},  // a hyphen in build metadata starts no pre-release
  };
  for (const Case& c : cases) {
    const Version v = ParseVersion(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.preRelease, c.pre) << c.text;
  }
}

TEST(ParseVersionStrictTest, AcceptsOnlyWholeVersions) {
  // Refused rows leave the numbers at their defaults, which are not looked at. The row with an
  // explicit length of 6 keeps the zero byte in the string; built from the plain literal, it would
  // end before that byte and be an acceptable "1.2.3". "-1.0.0" fails because the hyphen starts a
  // pre-release and leaves no numbers in front of it.
  struct Case {
    std::string text;
    bool ok;
    int64_t major = 0, minor = 0, patch = 0;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3},
      {" v0.8.0-rc.1+build-7 ", true, 0, 8, 0},
      {"9223372036854775807.0.0", true, 9223372036854775807, 0, 0},
      {"abc", false},
      {"", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"99999999999999999999.0.0", false},
      {"9223372036854775808.0.0", false},
      {"-1.0.0", false},
      {"+1.0.0", false},
      {"1.x.3", false},
      {"1.2.3-", false},
      {"1.2.3-rc..1", false},
      {"1.2.3+", false},
      {"1.2.3-r\xc3\xa9", false},
      {"\x1b[2J1.2.3", false},
      {"1.2.3\x1b[2J", false},
      {std::string("1.2.3\0", 6), false},
  };
  for (const Case& c : cases) {
    const std::optional<Version> v = ParseVersionStrict(c.text);
    // An assertion rather than an expectation: it stops the test on a wrong verdict, so the lines
    // below read a value only from rows meant to have one.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
  }
}

TEST(CompareVersionsTest, OrdersReleasesAndPreReleases) {
  // The last row uses identifiers too large for 64 bits, so it passes only if numbers are compared
  // by their digits. The beta.2 and beta.11 row fails under plain text order, which would put "11"
  // first.
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"0.7.1", "0.7.0", 1},
      {"v0.7.0", "0.7.0", 0},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.8.0-rc1", "0.8.0", -1},
      {"0.8.0", "0.8.0-rc1", 1},
      {"0.7.1-rc1", "0.7.0", 1},
      {"0.8.0+build.5", "0.8.0", 0},
      {"0.8.0-rc1+a", "0.8.0-rc1+b", 0},
      // The order semantic versioning gives: alpha < alpha.1 < alpha.beta < beta < beta.2 <
      // beta.11 < rc.1 < release.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.1", "1.0.0-rc.1", 0},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, so each row also covers the opposite case, and
    // equal versions must give 0 both ways.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tessaly::update
