/*
 * Checks the argument readers and the object getters against small JSON values built in place. The
 * first test covers the tolerant readers and their defaults, the second the strict flag's three
 * outcomes (yes, no, problem), the third the getters for read-back objects. The tests share no
 * state.
 */
#include "server/args.h"

#include <gtest/gtest.h>

namespace tessaly::server {
namespace {

using nlohmann::json;

TEST(Args, Readers) {
  json a = json::parse(R"({"s":"text","e":"","n":2.9,"neg":-2.9,"ns":"-12","fs":"2.5","bad":"2x",
                           "t":"True","f":"F","one":1,"zero":0,"list":["a",5,"b",null],"obj":{"k":1}})");
  EXPECT_EQ(argString(a, "s", "d"), "text");
  EXPECT_EQ(argString(a, "e", "d"), "");
  EXPECT_EQ(argString(a, "n", "d"), "d");
  EXPECT_EQ(argString(a, "absent", "d"), "d");

  EXPECT_EQ(argInt(a, "n", 7), 2);
  // Truncation goes toward zero; rounding down would give -3 for -2.9.
  EXPECT_EQ(argInt(a, "neg", 7), -2);
  EXPECT_EQ(argInt(a, "ns", 7), -12);
  EXPECT_EQ(argInt(a, "fs", 7), 7);  // a text must be a whole number
  EXPECT_EQ(argInt(a, "bad", 7), 7);

  EXPECT_EQ(argFloat(a, "fs", 0), 2.5);
  EXPECT_EQ(argFloat(a, "ns", 0), -12);
  // The parse stops at the x of "2x", and a text read only in part falls back to the default.
  EXPECT_EQ(argFloat(a, "bad", 1.5), 1.5);

  // In these four checks the default is the opposite of the expected answer, so a value that was
  // not recognized would show.
  EXPECT_TRUE(argBool(a, "t", false));
  EXPECT_FALSE(argBool(a, "f", true));
  EXPECT_TRUE(argBool(a, "one", false));
  EXPECT_FALSE(argBool(a, "zero", true));
  EXPECT_TRUE(argBool(a, "s", true));  // an unknown text keeps the default
  EXPECT_FALSE(argBool(a, "s", false));

  EXPECT_EQ(argStringList(a, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(argStringList(a, "s").empty());

  // Arguments that are not an object read as absent everywhere.
  json notObj = json::array({1, 2});
  EXPECT_EQ(argString(notObj, "s", "d"), "d");
  EXPECT_EQ(argInt(notObj, "n", 3), 3);
  EXPECT_TRUE(argValue(notObj, "s").is_null());
}

// Only true and "true" say yes; false, "false", null and absence say no; everything else is a
// problem naming the argument (a truthy number or text must not confirm).
TEST(Args, StrictFlag) {
  for (const char* yes : {R"({"confirm":true})", R"({"confirm":"true"})"}) {
    StrictFlag f = argStrictFlag(json::parse(yes), "confirm");
    EXPECT_TRUE(f.on && f.problem.empty()) << yes;
  }
  // The last entry, [true], is the whole arguments value and not an object, so confirm counts as
  // absent. In the list of bad values the same text is the value of confirm itself, and that is a
  // problem.
  for (const char* no :
       {R"({"confirm":false})", R"({"confirm":"false"})", R"({"confirm":null})", "{}", "[true]"}) {
    StrictFlag f = argStrictFlag(json::parse(no), "confirm");
    EXPECT_TRUE(!f.on && f.problem.empty()) << no;
  }
  for (const char* bad : {"-1", "0.001", "2", "1", "0", R"("1")", R"("t")", R"("T")", R"("True")",
                          R"("TRUE")", R"("yes")", R"("")", "{}", "[true]"}) {
    StrictFlag f = argStrictFlag(json{{"confirm", json::parse(bad)}}, "confirm");
    EXPECT_FALSE(f.on) << bad;
    // rfind from position 0 can match only at the start, so this is a prefix test; the text after
    // "got" varies with the value.
    EXPECT_EQ(f.problem.rfind("confirm must be true or false (got ", 0), 0u) << bad;
  }
  EXPECT_EQ(argStrictFlag(json{{"preview", 1}}, "preview").problem,
            "preview must be true or false (got 1); only true counts as yes");
}

TEST(Args, ObjectGetters) {
  json o = json::parse(
      R"({"exec":201,"dotted":2.1,"big":1000000,"name":"Intro","nul":null,"b":true,"cue":1.9,"txt":"3"})");
  EXPECT_EQ(getString(o, "exec"), "201");
  EXPECT_EQ(getString(o, "dotted"), "2.1");
  // The default text form turns to an exponent for 1000000, where a table cell would show plain
  // digits.
  EXPECT_EQ(getString(o, "big"), "1e+06");
  EXPECT_EQ(getString(o, "name"), "Intro");
  EXPECT_EQ(getString(o, "nul"), "");
  EXPECT_EQ(getString(o, "absent"), "");
  EXPECT_EQ(getString(o, "b"), "true");
  EXPECT_EQ(getInt(o, "cue"), 1);
  EXPECT_EQ(getInt(o, "txt"), 0);  // only numbers count
  EXPECT_EQ(getFloat(o, "txt"), std::nullopt);
  EXPECT_EQ(getFloat(o, "dotted"), 2.1);
}

}  // namespace
}  // namespace tessaly::server
