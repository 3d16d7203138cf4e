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
  EXPECT_EQ(argInt(a, "neg", 7), -2);
  EXPECT_EQ(argInt(a, "ns", 7), -12);
  EXPECT_EQ(argInt(a, "fs", 7), 7);  // a text must be a whole number
  EXPECT_EQ(argInt(a, "bad", 7), 7);

  EXPECT_EQ(argFloat(a, "fs", 0), 2.5);
  EXPECT_EQ(argFloat(a, "ns", 0), -12);
  EXPECT_EQ(argFloat(a, "bad", 1.5), 1.5);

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
  for (const char* no :
       {R"({"confirm":false})", R"({"confirm":"false"})", R"({"confirm":null})", "{}", "[true]"}) {
    StrictFlag f = argStrictFlag(json::parse(no), "confirm");
    EXPECT_TRUE(!f.on && f.problem.empty()) << no;
  }
  for (const char* bad : {"-1", "0.001", "2", "1", "0", R"("1")", R"("t")", R"("T")", R"("True")",
                          R"("TRUE")", R"("yes")", R"("")", "{}", "[true]"}) {
    StrictFlag f = argStrictFlag(json{{"confirm", json::parse(bad)}}, "confirm");
    EXPECT_FALSE(f.on) << bad;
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
  EXPECT_EQ(getString(o, "big"), "1e+06");
  EXPECT_EQ(getString(o, "name"), "Intro");
  EXPECT_EQ(getString(o, "nul"), "");
  EXPECT_EQ(getString(o, "absent"), "");
  EXPECT_EQ(getString(o, "b"), "true");
  EXPECT_EQ(getInt(o, "cue"), 1);
  EXPECT_EQ(getInt(o, "txt"), 0);  // only numbers count
  EXPECT_EQ(getFloat(o, "txt"), std::make_pair(0.0, false));
  EXPECT_EQ(getFloat(o, "dotted"), std::make_pair(2.1, true));
}

// What a text may hold depends on where it goes into a command line.
TEST(Args, TextChecks) {
  struct Case {
    std::string text;
    std::string bare, quoted, value;  // the start of each check's problem; "" when accepted
  };
  const std::string semi = "x must not contain \";\", which would start another command";
  const std::string dq = "x must not contain a double quote";
  const std::string ctl = "x must be one line without control characters";
  const std::vector<Case> cases = {
      {"1 Thru 10 + 15 - 5", "", "", ""},
      {"Bühne", "", "", ""},
      {"", "", "", ""},
      {"1; Del Sequence 2", semi, "", ""},
      {"50; Del Sequence 2", semi, "", ""},
      {"Front\"", dq, dq, "x must hold double quotes in pairs"},
      {"Label Group 1 \"Front\"", dq, dq, ""},
      {"Label Group 1 \"A\"; Go+ Executor 1", semi, dq, ""},
      {"Label Group 1 \"A;Delete Sequence 2\"", semi, dq,
       "x must not contain \";\" inside a double-quoted part"},
      {"Go+ Executor 1\"; Delete Sequence 2", semi, dq,
       "x must not contain \";\" inside a double-quoted part"},
      {"Go+ Executor 1\nDelete Cue 1", ctl, ctl, ctl},
      {"a\tb", ctl, ctl, ctl},
  };
  auto starts = [](const std::string& got, const std::string& want) {
    return want.empty() ? got.empty() : got.rfind(want, 0) == 0;
  };
  for (const Case& c : cases) {
    EXPECT_PRED2(starts, checkBareText("x", c.text), c.bare) << c.text;
    EXPECT_PRED2(starts, checkQuotedText("x", c.text), c.quoted) << c.text;
    EXPECT_PRED2(starts, checkQuotedValue("x", c.text), c.value) << c.text;
  }
}

TEST(Args, CueNumbers) {
  for (double ok : {1.0, 2.5, 0.001, 0.125, 999.999, 9999.999}) {
    EXPECT_EQ(checkCueNumber("cue", ok), "") << ok;
  }
  EXPECT_EQ(checkCueNumber("cue", 2.0001),
            "cue must be a cue number from 0.001 to 9999.999 with at most three decimals (got "
            "2.0001)");
  for (double bad : {0.0001, 0.0009, 10000.0, 1e6, 1e20}) EXPECT_NE(checkCueNumber("cue", bad), "");
}

TEST(Args, ExecutorsNamesAndStoredCommands) {
  struct Executor {
    json value;
    std::string want;  // the address, or empty when refused
  };
  for (const Executor& c : std::vector<Executor>{
           {json(201), "201"},
           {json(201.0), "201"},
           {json("201"), "201"},
           {json("2.201"), "2.201"},
           {json("2.10"), "2.10"},
           {json(2.1), ""},  // 2.1 and 2.10 are the same number
           {json(0), ""},
           {json(-3), ""},
           {json("0"), ""},
           {json("2."), ""},
           {json(".1"), ""},
           {json("2.1.1"), ""},
           {json("Executor 2.1"), ""},
           {json("201; Delete Cue 1"), ""},
           {json(" 201"), ""},
           {json(true), ""},
           {json(nullptr), ""},
       }) {
    std::string text;
    const std::string problem = checkExecutor("executor", c.value, &text);
    EXPECT_EQ(problem.empty(), !c.want.empty()) << c.value.dump() << ": " << problem;
    if (problem.empty()) {
      EXPECT_EQ(text, c.want);
    } else {
      EXPECT_EQ(problem.rfind("executor must be an executor", 0), 0u) << problem;
    }
  }
  std::string unused;
  EXPECT_NE(checkExecutor("executor", json(2.1), &unused).find("ambiguous"), std::string::npos);

  for (const char* ok : {"Front", "Front Wash 2", "Bühne", "A-B_C (1)"}) {
    EXPECT_EQ(checkName("name", ok), "") << ok;
  }
  for (const char* bad : {"a\\b", "a\"b", "$x", "a&b", "a*", "a?", "a,b", "v1.2", "a;b", "a^b",
                          "{a}", "a|b", "a~", "it's", "a\nb"}) {
    EXPECT_NE(checkName("name", bad), "") << bad;
  }
  EXPECT_EQ(checkName("name", "a.b").rfind("name must not contain any of", 0), 0u);

  for (const char* ok : {"Go+ Executor 201", "Label Group 1 \"Front\"", "Label Group 1 'Front'",
                         "Fixture 1; At 50", ""}) {
    EXPECT_EQ(checkStoredCommand("command", ok), "") << ok;
  }
  for (const char* bad : {"Label Group 1 \"It's\"", "Label Group 1 'a", "Label Group 1 \"a;b\"",
                          "Label Group 1 'a;b'", "Go+\nDelete"}) {
    EXPECT_NE(checkStoredCommand("command", bad), "") << bad;
  }
}

}  // namespace
}  // namespace tessaly::server
