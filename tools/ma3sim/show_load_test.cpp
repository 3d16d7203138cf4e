/*
 * Tests the loader from JSON text to finished Show, and the demo and generated shows built on it.
 * Each test loads a small document written inline and reads the result back through the same
 * lookups the simulator uses: subfixture index, address text and attribute index. The cases cover
 * fixture runs and their patch, overrides and simulated failures, the initial selection and
 * programmer, and the wording of errors.
 */
#include "show_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console.h"
#include "test_support.h"

namespace tessaly::ma3sim {
namespace {

using ::testing::HasSubstr;

// Three fixtures of 200 channels starting at 2.101 force a universe change inside the run. The
// fourth names its type in lower case, which shows that the name lookup ignores case.
TEST(SimShowLoad, RunsOfFixturesCountUpAndWrapUniverses) {
  auto show = LoadShowText(R"({
    "fixtureTypes": [{"no": 1, "name": "Wash", "mode": "M", "channels": 200,
                      "attributes": ["Dimmer", "Pan", "Custom1"]}],
    "stages": [{"name": "S", "fixtures": [
      {"count": 3, "fid": 10, "cid": 7, "name": "W", "type": 1, "universe": 2, "address": 101},
      {"fid": 50, "name": "Unpatched", "type": "wash"}
    ]}]})");
  ASSERT_TRUE(show.has_value()) << show.error();
  Show& s = **show;
  ASSERT_EQ(s.SubfixtureCount(), 4);
  // Subfixture indices start at 1 and follow the document, so 3 is the last of the run and 4 the
  // single fixture.
  const Object* third = s.Subfixture(3);
  EXPECT_EQ(third->Name(), "W 3");
  EXPECT_EQ(ValueText(*third->Find("FID")), "12");
  EXPECT_EQ(ValueText(*third->Find("CID")), "9");
  EXPECT_EQ(ValueText(*s.Subfixture(1)->Find("Patch")), "2.101");
  EXPECT_EQ(ValueText(*s.Subfixture(2)->Find("Patch")), "2.301");
  EXPECT_EQ(ValueText(*third->Find("Patch")), "3.001");  // 501..700 would not fit
  EXPECT_EQ(s.Subfixture(4)->Find("Patch"), nullptr);
  EXPECT_EQ(ValueText(*s.Subfixture(4)->Find("Mode")), "M");  // from the type
  int custom = s.AttributeIndex("Custom1");
  ASSERT_GE(custom, 0);
  EXPECT_TRUE(s.HasAttribute(4, custom));
  EXPECT_FALSE(s.HasAttribute(4, s.AttributeIndex("Tilt")));
}

// "trigType" is set and then removed by "props" in the same cue, which fixes the order in which
// the loader applies them.
TEST(SimShowLoad, PropsFailuresAndInitialState) {
  auto show = LoadShowText(R"({
    "fixtureTypes": [{"no": 1, "name": "D", "attributes": ["Dimmer"]}],
    "stages": [{"fixtures": [{"count": 3, "fid": 1, "type": 1}]}],
    "sequences": [{"no": 1, "cues": [{"no": 5, "name": "x", "trigType": "Go",
                   "props": {"TrigType": null, "Odd\tName": "a\u0001b"},
                   "fail": ["Get:Name", "Children"]}]}],
    "selection": [3, 1],
    "programmer": {"1": {"Dimmer": 40}},
    "selectedSequence": 1,
    "failCalls": ["Patch"]})");
  ASSERT_TRUE(show.has_value()) << show.error();
  Show& s = **show;
  Object* cue = testing::Obj(s, "Cue 5");
  // Obj gives nullptr unless exactly one object matches, so this has to stop the test before the
  // pointer is used.
  ASSERT_NE(cue, nullptr);
  EXPECT_EQ(*cue->No(), 5000);
  EXPECT_EQ(cue->Find("TrigType"), nullptr);  // null removes
  // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would be
  // the single character 0x1b.
  EXPECT_EQ(ValueText(*cue->Find("Odd\tName")),
            "a\x01"
            "b");
  EXPECT_TRUE(cue->Fails("Get:Name"));
  EXPECT_TRUE(cue->Fails("Children"));
  // The order of the document is kept, not sorted by FID.
  EXPECT_EQ(testing::SelectedFIDs(s), (std::vector<double>{3, 1}));
  EXPECT_FALSE(s.selectionFresh);
  EXPECT_EQ(testing::Prog(s, 1, "Dimmer"), 40);
  EXPECT_TRUE(s.failingCalls.count("Patch"));
}

// Every row is a document with one mistake and a part of the message expected for it. Indices in
// paths count from 0, so the second macro is macros[1].
TEST(SimShowLoad, ErrorsNameTheElement) {
  struct Bad {
    const char* json;
    const char* message;
  };
  const Bad cases[] = {
      {"[1]", "show: expected an object"},
      {"{", "not valid JSON"},
      {R"({"sequences": [{"no": 1, "cues": [{"name": "x"}]}]})",
       "sequences[0].cues[0].no: missing"},
      {R"({"sequences": [{"no": "1"}]})", "sequences[0].no: expected a number"},
      {R"({"macros": [{"no": 1}, {"no": 1}]})", "macros[1].no: number 1 used twice"},
      {R"({"stages": [{"fixtures": [{"fid": 1, "type": 3}]}]})",
       "stages[0].fixtures[0].type: no such fixture type"},
      {R"({"fixtureTypes": [{"name": "D"}], "stages": [{"fixtures": [{"fid": 1, "type": 1},
          {"fid": 1, "type": 1}]}]})",
       "stages[0].fixtures[1]: fid 1 used twice"},
      {R"({"selection": [4]})", "selection[0]: no fixture with fid 4"},
      {R"({"fixtureTypes": [{"name": "D"}], "stages": [{"fixtures": [{"fid": 1, "type": 1}]}],
          "programmer": {"1": {"Gobo9": 1}}})",
       "programmer.1.Gobo9: unknown attribute"},
      {R"({"groups": [{"no": 1, "fixtures": {"a": 1}}]})",
       "groups[0].fixtures: expected a text or a list"},
      {R"({"macros": [{"no": 1, "lines": [{"wait": [1]}]}]})",
       "macros[0].lines[0].wait: expected a number, text"},
  };
  for (const Bad& b : cases) {
    auto show = LoadShowText(b.json);
    // Checked first, because error() may only be read when no value is present.
    ASSERT_FALSE(show.has_value()) << b.json;
    EXPECT_THAT(show.error(), HasSubstr(b.message)) << b.json;
  }
}

TEST(SimShowLoad, DemoAndGeneratedShows) {
  auto demo = DemoShow();
  EXPECT_EQ(demo->SubfixtureCount(), 50);
  EXPECT_EQ(demo->Sequences().Children().size(), 4u);
  EXPECT_EQ(demo->Macros().Children().size(), 5u);
  EXPECT_EQ(demo->PresetPools().Children().size(), 5u);
  EXPECT_NE(testing::Obj(*demo, "Sequence 1 Cue 2.5"), nullptr);

  // Executors count up from 201, so with three sequences 203 is the last one looked for below.
  auto big = GeneratedShow(1000, 3, 250);
  EXPECT_EQ(big->SubfixtureCount(), 1000);
  EXPECT_EQ(big->Sequences().Children().size(), 3u);
  EXPECT_EQ(testing::Obj(*big, "Sequence 3")->Children().size(), 250u);
  EXPECT_NE(testing::Obj(*big, "Executor 203"), nullptr);
  // Groups per type cover every fixture exactly once.
  size_t covered = 0;
  for (int g = 2; g <= 5; ++g) {
    Console console(*big);
    // Empties the selection left by the previous group, so each size counts one group alone.
    ASSERT_TRUE(console.Execute("ClearAll").ok);
    ASSERT_TRUE(console.Execute("Group " + std::to_string(g)).ok);
    covered += big->Selection().size();
  }
  EXPECT_EQ(covered, 1000u);
  // Zero for every count must still give a show that loads.
  auto empty = GeneratedShow(0, 0, 0);
  EXPECT_EQ(empty->SubfixtureCount(), 0);
}

}  // namespace
}  // namespace tessaly::ma3sim
