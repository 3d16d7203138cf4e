#include "commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "safety/safety.h"

namespace tessaly::commands {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;
using nlohmann::json;

// Tool arguments arrive as 64-bit floats, so numbers here are doubles unless a case says otherwise.
TEST(Builders, LinesForEachBuilder) {
  struct Case {
    std::string name;
    Lines got;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"select", SelectObjects("Fixture", "1 Thru 10 + 15"), {"Fixture 1 Thru 10 + 15"}},
      {"select empty range keeps the blank", SelectObjects("Group", ""), {"Group "}},
      {"select carries any type", SelectObjects("Sequence", "3"), {"Sequence 3"}},
      {"clear", Clear(), {"Clear"}},
      {"dimmer with selection", SetDimmer(json(50.0), "Group 2"), {"Group 2 At 50"}},
      {"dimmer text value", SetDimmer(json("Full"), ""), {"At Full"}},
      {"dimmer 100000 plain", SetDimmer(json(100000.0), ""), {"At 100000"}},
      {"dimmer 1e6 exponent", SetDimmer(json(1000000.0), ""), {"At 1e+06"}},
      {"dimmer fraction", SetDimmer(json(45.5), ""), {"At 45.5"}},
      {"dimmer integer json", SetDimmer(json(75), ""), {"At 75"}},
      {"dimmer negative", SetDimmer(json(-0.25), ""), {"At -0.25"}},
      {"attribute", SetAttribute("Pan", json(45.0), ""), {"Attribute \"Pan\" At 45"}},
      {"attribute with selection and text",
       SetAttribute("Gobo1", json("Open"), "Fixture 3"),
       {"Fixture 3 Attribute \"Gobo1\" At Open"}},
      {"macro line command",
       SetMacroLineCommand(3, 2, "Go+ Executor 201"),
       {"Set Macro 3.2 Property \"Command\" \"Go+ Executor 201\""}},
      {"macro line wait text",
       SetMacroLineWait(3, 2, json("Go")),
       {"Set Macro 3.2 Property \"Wait\" \"Go\""}},
      {"macro line wait number",
       SetMacroLineWait(3, 2, json(2.0)),
       {"Set Macro 3.2 Property \"Wait\" \"2\""}},
      {"macro line wait small number",
       SetMacroLineWait(1, 1, json(0.0001)),
       {"Set Macro 1.1 Property \"Wait\" \"0.0001\""}},
      {"cue property with sequence",
       SetCueProperty(5, "TrigType", json("Follow"), 1),
       {"Set Sequence 1 Cue 5 Property \"TrigType\" \"Follow\""}},
      {"cue property number, no sequence",
       SetCueProperty(5, "CueFade", json(2.5), 0),
       {"Set Cue 5 Property \"CueFade\" \"2.5\""}},
      {"point cue property",
       SetCueProperty(3.5, "Name", json("Half"), 2),
       {"Set Sequence 2 Cue 3.5 Property \"Name\" \"Half\""}},
      {"cue command nests its quotes",
       SetCueProperty(2, "command", json("Label Group 1 \"Front\""), 1),
       {"Set Sequence 1 Cue 2 Property \"command\" \"Label Group 1 'Front'\""}},
      {"macro line command nests its quotes",
       SetMacroLineCommand(3, 1, "Label Group 1 \"Front\""),
       {"Set Macro 3.1 Property \"Command\" \"Label Group 1 'Front'\""}},
      {"cue property boolean",
       SetCueProperty(1, "MIB", json(true), -1),
       {"Set Cue 1 Property \"MIB\" \"true\""}},
      {"go", Go("201"), {"Go+ Executor 201"}},
      {"back on a page", Back("2.1"), {"Go- Page 2.1"}},
      {"off", Off("201"), {"Off Executor 201"}},
      {"goto", GotoCue("201", 7), {"Goto Cue 7 Executor 201"}},
      {"goto point cue on a page", GotoCue("2.1", 4.5), {"Goto Cue 4.5 Page 2.1"}},
      {"fader", SetFader("201", 50), {"Executor 201 At 50"}},
      {"fader on a page", SetFader("2.201", 12.5), {"Page 2.201 At 12.5"}},
      {"fader exponent", SetFader("201", 1.5e7), {"Executor 201 At 1.5e+07"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
}

TEST(Builders, QuoteAndSequencePrefix) {
  EXPECT_EQ(q("Intro"), "\"Intro\"");
  EXPECT_EQ(q(""), "\"\"");
  EXPECT_EQ(q("a \"b\" \\c"), "\"a \"b\" \\c\"");  // nothing escaped
  EXPECT_EQ(seqPrefix(2), "Sequence 2 ");
  EXPECT_EQ(seqPrefix(0), "");
  EXPECT_EQ(seqPrefix(-3), "");
}

TEST(BuildMacro, NineLineExample) {
  const std::vector<MacroLine> lines = {{"Go+ Executor 201", json(2.0)},
                                        {"Off Executor 201", std::nullopt}};
  EXPECT_THAT(BuildMacro(5, lines, "Strobe", std::nullopt),
              ElementsAre("Store Macro 5", "Label Macro 5 \"Strobe\"", "ChangeDestination Macro 5",
                          "Insert", "Insert", "ChangeDestination Root",
                          "Set Macro 5.1 Property \"Command\" \"Go+ Executor 201\"",
                          "Set Macro 5.1 Property \"Wait\" \"2\"",
                          "Set Macro 5.2 Property \"Command\" \"Off Executor 201\""));
  // An explicit true flag behaves like none.
  EXPECT_EQ(BuildMacro(5, lines, "Strobe", true), BuildMacro(5, lines, "Strobe", std::nullopt));
}

TEST(BuildMacro, FlagNameAndLineVariants) {
  const std::vector<MacroLine> one = {{"Label Group 1 \"Front\"", json("Go")}};
  EXPECT_THAT(
      BuildMacro(5, one, "", false),
      ElementsAre("Store Macro 5", "Set Macro 5.1 Property \"Command\" \"Label Group 1 'Front'\"",
                  "Set Macro 5.1 Property \"Wait\" \"Go\""));
  EXPECT_THAT(BuildMacro(5, {}, "Strobe", std::nullopt),
              ElementsAre("Store Macro 5", "Label Macro 5 \"Strobe\""));
  EXPECT_THAT(BuildMacro(9, {}, "", std::nullopt), ElementsAre("Store Macro 9"));
  EXPECT_THAT(BuildMacro(9, {}, "", true), ElementsAre("Store Macro 9"));

  std::vector<MacroLine> three(3, MacroLine{"Clear", std::nullopt});
  const Lines got = BuildMacro(12, three, "", std::nullopt);
  ASSERT_EQ(got.size(), 1u + 5u + 3u);
  EXPECT_EQ(got[1], "ChangeDestination Macro 12");
  EXPECT_THAT(Lines(got.begin() + 2, got.begin() + 5), ::testing::Each("Insert"));
  EXPECT_EQ(got[5], "ChangeDestination Root");
  EXPECT_EQ(got[8], "Set Macro 12.3 Property \"Command\" \"Clear\"");
}

TEST(StoreCue, ModesNamesAndSequences) {
  struct Case {
    double cue;
    int64_t seq;
    std::string name, mode, want;
  };
  const std::vector<Case> cases = {
      {5, 0, "", "", "Store Cue 5"},
      {5, 2, "Intro", "merge", "Store Sequence 2 Cue 5 \"Intro\" /Merge"},
      {7, 0, "", "overwrite", "Store Cue 7 /Overwrite"},
      {7, 0, "", "new", "Store Cue 7"},
      {7, 0, "", "Merge", "Store Cue 7"},  // case-sensitive
      {7, 0, "", "OVERWRITE", "Store Cue 7"},
      {7, 0, "", "replace", "Store Cue 7"},
      {3, -1, "A \"B\"", "", "Store Cue 3 \"A \"B\"\""},
      {3, 1, "", "overwrite", "Store Sequence 1 Cue 3 /Overwrite"},
      {2.5, 1, "", "new", "Store Sequence 1 Cue 2.5"},  // point cues keep their fraction
      {0.125, 0, "", "merge", "Store Cue 0.125 /Merge"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(StoreCue(c.cue, c.seq, c.name, c.mode), ElementsAre(c.want))
        << c.cue << " " << c.seq << " " << c.name << " " << c.mode;
  }
}

// Every builder writes only words the guard sends unasked, so no named tool needs confirm for what
// it builds; the one exception is Store's /Overwrite, which replaces a cue.
TEST(Builders, WriteOnlyWordsTheGuardSendsUnasked) {
  const std::vector<Lines> built = {
      SelectObjects("Fixture", "1 Thru 10 + 15 - 5"),
      SelectObjects("Group", "2"),
      Clear(),
      SetDimmer(json(50.0), "Group 2"),
      SetDimmer(json("Full"), ""),
      SetAttribute("Pan", json(-45.5), "Fixture 1 Thru 4"),
      BuildMacro(5, {{"Go+ Executor 201", json(2.0)}, {"Label Group 1 \"Front\"", std::nullopt}},
                 "Strobe", std::nullopt),
      SetMacroLineCommand(3, 2, "Off Page 2.1"),
      SetMacroLineWait(3, 2, json("Go")),
      StoreCue(5, 2, "Intro", "merge"),
      StoreCue(5, 0, "", "new"),
      SetCueProperty(2.5, "TrigType", json("Follow"), 1),
      SetCueProperty(2.5, "Command", json("Go+ Executor 5"), 1),
      Go("201"),
      Back("2.1"),
      Off("201"),
      GotoCue("2.1", 4.5),
      SetFader("2.201", 12.5),
  };
  for (const Lines& lines : built) {
    for (const std::string& line : lines) {
      const safety::Verdict v = safety::Judge(line);
      EXPECT_FALSE(v.confirm) << line << ": " << v.word;
    }
  }
  EXPECT_TRUE(safety::Judge(StoreCue(5, 0, "", "overwrite").front()).destructive);
}

}  // namespace
}  // namespace tessaly::commands
