/*
 * Runs command lines through a Console and checks what they leave in the Show, or the error they
 * return. Two tables drive most of the work: SuccessCases pairs lines that must succeed with a
 * check on the resulting show, and the ErrCase table pairs a failing line with part of its message
 * and demands an unchanged show. Each table case builds its own small show, so cases cannot affect
 * one another, while the lines within a case share one console and build on each other in order.
 * Separate tests cover what the tables cannot express: errors that still store something, the
 * console's hooks, and the mapping between addresses and objects.
 */
#include "console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "test_support.h"

namespace tessaly::ma3sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Obj;
using testing::Prog;
using testing::Prop;
using testing::SelectedFIDs;

// One success scenario. The check sees the show only after the last line, so a state passed
// through on the way has to be proved by what it leaves behind.
struct Case {
  const char* name;
  std::vector<std::string> lines;  // each must succeed
  // An ASSERT in here leaves only this function, which is enough, since nothing follows it in the
  // test body.
  std::function<void(const Show&)> check;
};

// How GoogleTest shows a case: its command lines, not the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  // The separator goes before every line but the first, so two lines print as "Fixture 1; At 30"
  // with nothing trailing.
  for (size_t i = 0; i < c.lines.size(); ++i) *os << (i ? "; " : "") << c.lines[i];
}

class SimConsoleCases : public ::testing::TestWithParam<Case> {};

// Later lines depend on earlier ones, so the first line that fails ends the test before the check
// can report misleading differences.
TEST_P(SimConsoleCases, LinesChangeTheShow) {
  const Case& c = GetParam();
  // Without leading colons, testing is the project's own helper namespace; GoogleTest's has to be
  // written ::testing. The show is declared before the console that works on it, so it is
  // destroyed after it.
  auto show = testing::SmallShow();
  Console console(*show);
  for (const std::string& line : c.lines) {
    Feedback fb = console.Execute(line);
    ASSERT_TRUE(fb.ok) << line << " -> " << fb.Text();
  }
  c.check(*show);
}

// Each name becomes part of a GoogleTest name, so it must be unique in this list and hold only
// letters, digits or underscores. The expected numbers rest on the contents of SmallShow: changing
// a fixture, cue or macro there can break many cases here.
std::vector<Case> SuccessCases() {
  return {
      {"RangeWithPlusAndMinus",
       {"Fixture 1 Thru 5 + 12 - 3"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(1, 2, 4, 5, 12)); }},
      {"OpenRanges",
       {"Fixture Thru 2 + 12 Thru"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(1, 2, 12, 13)); }},
      {"ChannelSelectsByCID",
       {"Channel 6 Thru 7"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(11, 12)); }},
      {"GroupsExpandToFixtures",
       {"Group 2 + 1"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(11, 12, 13, 1, 2, 3, 4, 5)); }},
      {"BareNumberSelectsFixtures",
       {"2"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(2)); }},
      {"SelectionAccumulatesUntilValuesAreSet",
       {"Fixture 1", "Fixture 2"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(1, 2)); }},
      {"SelectionAfterAtStartsAnew",
       {"Fixture 1", "At 50", "Fixture 2"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(2)); }},
      {"PlusAndMinusEditTheSelection",
       {"Fixture 1 Thru 3", "At 5", "+ Fixture 4", "- Fixture 1"},
       [](const Show& s) { EXPECT_THAT(SelectedFIDs(s), ElementsAre(2, 3, 4)); }},
      {"SelectionAndValueOnOneLine",
       {"Fixture 1 Thru 2 At 50"},
       [](const Show& s) {
         EXPECT_EQ(Prog(s, 1, "Dimmer"), 50);
         EXPECT_EQ(Prog(s, 2, "Dimmer"), 50);
         // Prog gives -1 for a fixture with no programmer value, which keeps "never set" apart
         // from a real 0.
         EXPECT_EQ(Prog(s, 3, "Dimmer"), -1);
       }},
      {"GroupAndValueOnOneLine",
       {"Group 2 At Full"},
       [](const Show& s) {
         EXPECT_EQ(Prog(s, 11, "Dimmer"), 100);
         // The value reaches only the group's fixtures: fixture 1 is in group 1, not in group 2.
         EXPECT_EQ(Prog(s, 1, "Dimmer"), -1);
       }},
      {"RangeAttributeAndValueOnOneLine",
       {"Fixture 11 Thru 12 Attribute \"Pan\" At 45"},
       [](const Show& s) {
         EXPECT_EQ(Prog(s, 11, "Pan"), 45);
         EXPECT_EQ(Prog(s, 12, "Pan"), 45);
         EXPECT_EQ(Prog(s, 13, "Pan"), -1);
       }},
      {"FullOffAndClamping",
       {"Fixture 1 At Full", "Fixture 2 At Off", "Fixture 3 At 150", "Fixture 4 At 1e+06"},
       [](const Show& s) {
         EXPECT_EQ(Prog(s, 1, "Dimmer"), 100);
         // Off programs a real 0; it does not remove the value, which would read as -1.
         EXPECT_EQ(Prog(s, 2, "Dimmer"), 0);
         // Values above the range are cut to 100 instead of being refused. The next check does the
         // same with 1e+06, which must be read as one number in exponent form and not as a 1
         // followed by stray text or a plus.
         EXPECT_EQ(Prog(s, 3, "Dimmer"), 100);
         EXPECT_EQ(Prog(s, 4, "Dimmer"), 100);
       }},
      {"AttributeOnlyWhereTheFixtureHasIt",
       {"Fixture 1 + 11", "Attribute \"Pan\" At 45"},
       [](const Show& s) {
         // Fixtures 1 and 11 are both selected but only 11 has Pan. One fitting fixture is enough
         // for the line to succeed, and the other is skipped; when none fits, the line fails, as
         // the error table shows for fixture 1 alone.
         EXPECT_EQ(Prog(s, 11, "Pan"), 45);
         EXPECT_EQ(Prog(s, 1, "Pan"), -1);
       }},
      {"SemicolonSeparatesCommands",
       {"Fixture 1; At 30"},
       [](const Show& s) { EXPECT_EQ(Prog(s, 1, "Dimmer"), 30); }},
      {"ClearDeselectsThenClearsValues",
       {"Fixture 1 At 20", "Clear"},
       [](const Show& s) {
         // The first Clear drops only the selection, so the 20 stays in the programmer. It takes
         // another Clear to remove the values, which the next case covers.
         EXPECT_TRUE(s.Selection().empty());
         EXPECT_EQ(Prog(s, 1, "Dimmer"), 20);
       }},
      {"SecondClearEmptiesTheProgrammer",
       {"Fixture 1 At 20", "Clear", "Clear"},
       [](const Show& s) { EXPECT_TRUE(s.programmer.empty()); }},
      {"GoAdvancesAndRunsCueCommand",
       {"Go+ Executor 201", "Go+ Executor 201"},
       [](const Show& s) {
         // The first Go+ starts the sequence at cue 1 and the second moves to cue 2, whose own
         // command then renames Macro 1 from "M" to "fired".
         EXPECT_EQ(Prop(s, "Executor 201", "CurrentCue"), "2");
         EXPECT_EQ(Prop(s, "Executor 201", "Active"), "Yes");
         EXPECT_EQ(Prop(s, "Macro 1", "Name"), "fired");  // cue 2's command, CommandEnable on
       }},
      {"GoBackAndWrap",
       {"Go+ Executor 201", "Go- Executor 201"},
       [](const Show& s) { EXPECT_EQ(Prop(s, "Executor 201", "CurrentCue"), "3"); }},
      {"GotoThenGoWrapsToFirst",
       {"Goto Cue 3 Page 1.201", "Go+ Executor 201"},
       [](const Show& s) { EXPECT_EQ(Prop(s, "Executor 201", "CurrentCue"), "1"); }},
      {"OffReleases",
       {"Go+ Executor 201", "Off Executor 201"},
       [](const Show& s) {
         EXPECT_EQ(Prop(s, "Executor 201", "Active"), "No");
         // Off takes the current cue away altogether; it does not leave the last number or a blank
         // value behind.
         EXPECT_EQ(Prop(s, "Executor 201", "CurrentCue"), "<absent>");
       }},
      {"PageDotExecutor",
       {"Go+ Page 2.1", "Page 2.1 At 50", "Go+ Page 2.1", "Go- Page 2.1", "Select Page 2.1"},
       [](const Show& s) {
         // Go+ twice and then Go- end on cue 1. The fader line in between must not disturb
         // playback, and the executor on page 1 must stay off although none of these lines is
         // about it.
         EXPECT_EQ(Prop(s, "Page 2.1", "CurrentCue"), "1");
         EXPECT_EQ(Prop(s, "Page 2.1", "Fader"), "50");
         EXPECT_EQ(Prop(s, "Page 1.201", "Active"), "No");
       }},
      {"GotoAndOffOnAPage",
       {"Goto Cue 1 Page 2.1", "Off Page 2.1"},
       [](const Show& s) {
         // Goto has started the executor on page 2, so Off has something to release here. The
         // second check would catch a Goto that started page 1's executor instead.
         EXPECT_EQ(Prop(s, "Page 2.1", "Active"), "No");
         EXPECT_EQ(Prop(s, "Page 1.201", "Active"), "No");
       }},
      {"BareExecutorIsOnTheCurrentPage",
       {"Page 2", "Go+ Executor 1", "Executor 1 At 30", "Page 1", "Executor 201 At 40"},
       [](const Show& s) {
         // A bare executor number is looked up on the current page when its line runs. After "Page
         // 2", Executor 1 means Page 2.1; after "Page 1", Executor 201 means Page 1.201.
         EXPECT_EQ(Prop(s, "Page 2.1", "CurrentCue"), "1");
         EXPECT_EQ(Prop(s, "Page 2.1", "Fader"), "30");
         EXPECT_EQ(Prop(s, "Page 1.201", "Fader"), "40");
       }},
      {"BuildMacroLines",
       {"Store Macro 5", "Label Macro 5 \"Strobe\"", "ChangeDestination Macro 5", "Insert",
        "Insert", "ChangeDestination Root",
        "Set Macro 5.1 Property \"Command\" \"Go+ Executor 201\"",
        "Set Macro 5.1 Property \"Wait\" \"2\"",
        "Set Macro 5.2 Property \"Command\" \"Label Group 1 'Front'\""},
       [](const Show& s) {
         const Object* m = Obj(s, "Macro 5");
         // Stops before the pointer is used, since Obj gives null when the address finds nothing.
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->Name(), "Strobe");
         // Insert adds a line to the current destination, so the two calls after ChangeDestination
         // Macro 5 make exactly two children.
         ASSERT_EQ(m->Children().size(), 2u);
         EXPECT_EQ(Prop(s, "Macro 5.1", "Command"), "Go+ Executor 201");
         // The wait was given as the quoted text "2" but must be kept as a number. ChildAt counts
         // from 0 while addresses count from 1, so ChildAt(0) is Macro 5.1.
         EXPECT_TRUE(std::holds_alternative<double>(*m->ChildAt(0)->Find("Wait")));
         // Single quotes inside a double-quoted value are kept as they are. Inner double quotes
         // would end the value early.
         EXPECT_EQ(Prop(s, "Macro 5.2", "Command"), "Label Group 1 'Front'");
         // ChangeDestination Root puts the destination back to 0, the state in which Insert is
         // refused.
         EXPECT_EQ(s.destination, 0u);
       }},
      {"StoreCueInSelectedSequenceWithProgrammer",
       {"Fixture 11 At 40", "Store Cue 5 /NoConfirmation"},
       [](const Show& s) {
         const Object* cue = Obj(s, "Sequence 1 Cue 5");
         ASSERT_NE(cue, nullptr);
         // Cue numbers are held multiplied by 1000, so cue 5 reads as 5000.
         EXPECT_EQ(*cue->No(), 5000);
         EXPECT_EQ(cue->Parent()->ChildAt(3), cue);  // kept in cue order after cue 3
         // A cue keeps its values under its first part, not directly under itself. Only fixture 11
         // was programmed, so one value is expected.
         ASSERT_EQ(cue->ChildAt(0)->Children().size(), 1u);
         EXPECT_EQ(ValueText(*cue->ChildAt(0)->ChildAt(0)->Find("Value")), "40");
       }},
      {"StoreCueNamedIntoOtherSequence",
       {"Store Sequence 2 Cue 5 \"Intro\" /Merge"},
       [](const Show& s) { EXPECT_EQ(Prop(s, "Sequence 2 Cue 5", "Name"), "Intro"); }},
      {"StoreCueCreatesTheSequence",
       {"Store Sequence 7 Cue 1.5"},
       [](const Show& s) { EXPECT_NE(Obj(s, "Sequence 7 Cue 1.5"), nullptr); }},
      {"StoreOverwriteReplacesValues",
       {"Fixture 2 At 60", "Store Cue 1 \"Renamed\" /Overwrite"},
       [](const Show& s) {
         const Object* part = Obj(s, "Sequence 1 Cue 1 Part 0");
         ASSERT_NE(part, nullptr);
         // Cue 1 already holds a value for fixture 1. Overwrite drops it and leaves just fixture
         // 2's, where a merge would leave two.
         ASSERT_EQ(part->Children().size(), 1u);
         EXPECT_EQ(ValueText(*part->ChildAt(0)->Find("Fixture")), "Fixture 2");
         // A cue address without a sequence means the selected sequence, here Sequence 1.
         EXPECT_EQ(Prop(s, "Cue 1", "Name"), "Renamed");
       }},
      {"StoreRemoveTakesTheSelectionsValuesOut",
       {"Fixture 2 At 60", "Store Cue 1 /Merge", "Fixture 1", "Store Cue 1 /Remove"},
       [](const Show& s) {
         const Object* part = Obj(s, "Sequence 1 Cue 1 Part 0");
         // After the merge the cue holds values for fixtures 1 and 2. "Fixture 1" then starts a
         // new selection because "At 60" came before it, so Remove takes out fixture 1's value
         // alone; had the selection accumulated, both would be gone.
         ASSERT_EQ(part->Children().size(), 1u);
         EXPECT_EQ(ValueText(*part->ChildAt(0)->Find("Fixture")), "Fixture 2");
       }},
      {"StoreNoConfirmationMergesIntoAnExistingCue",
       {"Fixture 2 At 60", "Store Cue 1 /NoConfirmation"},
       [](const Show& s) { EXPECT_EQ(Obj(s, "Sequence 1 Cue 1 Part 0")->Children().size(), 2u); }},
      {"ExecutorCommandsAreStored",
       {"Set Executor 201 Property \"keycmd\" \"Go+ Macro 1\"",
        "Set Page 2.1 Property \"EncoderLeftCmd\" \"Label Group 1 'Front'\""},
       [](const Show& s) {
         // The property was written as "keycmd" and is found under KeyCmd, so property names
         // ignore case. A bare Executor 201 and Page 1.201 reach the same object.
         EXPECT_EQ(Prop(s, "Page 1.201", "KeyCmd"), "Go+ Macro 1");
         EXPECT_EQ(Prop(s, "Page 2.1", "EncoderLeftCmd"), "Label Group 1 'Front'");
       }},
      {"NewShowEmptiesTheShow",
       {"Fixture 1 At 50", "Go+ Executor 201", "NewShow \"Blank\" /NoConfirmation"},
       [](const Show& s) {
         EXPECT_EQ(s.name, "Blank");
         EXPECT_TRUE(s.Sequences().Children().empty());
         EXPECT_TRUE(s.Macros().Children().empty());
         EXPECT_TRUE(s.Groups().Children().empty());
         // The stage's fixture list still holds the Universal fixture, checked below, but that one
         // is not counted as a subfixture.
         EXPECT_EQ(s.SubfixtureCount(), 0);
         EXPECT_TRUE(s.programmer.empty());
         const Object* list = Obj(s, "Stage 1 Fixtures");
         ASSERT_NE(list, nullptr);
         ASSERT_EQ(list->Children().size(), 1u);
         EXPECT_EQ(list->ChildAt(0)->Name(), "Universal");
         ASSERT_NE(Obj(s, "Page 1"), nullptr);
         // Page 1 must exist in a new show, though with no executors on it.
         EXPECT_TRUE(Obj(s, "Page 1")->Children().empty());
       }},
      {"OopsUndoesTheLastChangeOnly",
       {"Label Macro 1 \"A\"", "Delete Sequence 2", "Fixture 1 At 50", "Oops"},
       [](const Show& s) {
         // A single Oops brings Sequence 2 back although "Fixture 1 At 50" ran after the delete,
         // so programmer lines do not use up an undo step. The label set before the delete stays.
         EXPECT_NE(Obj(s, "Sequence 2"), nullptr);
         EXPECT_EQ(Prop(s, "Macro 1", "Name"), "A");
       }},
      {"OopsTwiceAndAfterNewShow",
       {"Label Macro 1 \"A\"", "NewShow", "Oops", "Oops"},
       [](const Show& s) {
         // The first Oops restores the whole show that NewShow emptied, and the second then takes
         // back the label, returning Macro 1 to "M". The undo steps therefore survive NewShow.
         EXPECT_EQ(s.SubfixtureCount(), 8);
         EXPECT_EQ(Prop(s, "Macro 1", "Name"), "M");
         EXPECT_EQ(Prop(s, "Sequence 1 Cue 2", "Name"), "B");
       }},
      {"StoreMergeKeepsValues",
       {"Fixture 2 At 60", "Store Cue 1 /Merge"},
       [](const Show& s) { EXPECT_EQ(Obj(s, "Sequence 1 Cue 1 Part 0")->Children().size(), 2u); }},
      {"SetCueProperties",
       {"Set Sequence 1 Cue 2 Property \"TrigType\" \"follow\"",
        "Set Cue 2 Property \"CueFade\" \"2.5\"",
        "Set Sequence 1 Cue 2 Property \"Command\" \"Go+ Executor 2.1\""},
       [](const Show& s) {
         // The value was typed as "follow" and is stored in its standard spelling, Follow.
         EXPECT_EQ(Prop(s, "Sequence 1 Cue 2", "TrigType"), "Follow");
         EXPECT_EQ(std::get<double>(*Obj(s, "Cue 2")->Find("CueFade")), 2.5);
         // A command set on the cue itself is also readable from its Part 0.
         EXPECT_EQ(Prop(s, "Sequence 1 Cue 2 Part 0", "Command"), "Go+ Executor 2.1");
       }},
      {"SelectSequenceRetargetsCue",
       {"Select Sequence 2", "Store Cue 9"},
       [](const Show& s) { EXPECT_NE(Obj(s, "Sequence 2 Cue 9"), nullptr); }},
      {"DeleteObjects",
       {"Delete Sequence 1 Cue 2 /NoConfirmation", "Delete Macro 1.1"},
       [](const Show& s) {
         EXPECT_EQ(Obj(s, "Sequence 1 Cue 2"), nullptr);
         EXPECT_EQ(Obj(s, "Sequence 1")->Children().size(), 2u);
         // Deleting the first line moves the second one up, so Macro 1.1 now names what used to be
         // Macro 1.2.
         EXPECT_EQ(Prop(s, "Macro 1.1", "Command"), "At 75");
       }},
      {"AbbreviatedDeleteAndOverwrite",
       {"del sequence 2", "DELE Macro 1.1", "Fixture 2 At 60", "Store Cue 1 /o"},
       [](const Show& s) {
         // Both "del" and "DELE" are taken as Delete: a keyword may be shortened to different
         // lengths and written in either case.
         EXPECT_EQ(Obj(s, "Sequence 2"), nullptr);
         EXPECT_EQ(Prop(s, "Macro 1.1", "Command"), "At 75");
         EXPECT_EQ(Obj(s, "Sequence 1 Cue 1 Part 0")->Children().size(), 1u);  // overwritten
       }},
      {"LabelObjects",
       {"Label Sequence 1 Cue 3 \"Finale\"", "Label Group 1 Front Wash"},
       [](const Show& s) {
         EXPECT_EQ(Prop(s, "Sequence 1 Cue 3", "Name"), "Finale");
         // Without quotes, the rest of the line is the name, spaces included.
         EXPECT_EQ(Prop(s, "Group 1", "Name"), "Front Wash");
       }},
      {"StoreGroupFromSelection",
       {"Fixture 1 Thru 2 + 11", "Store Group 3 \"Mix\""},
       [](const Show& s) {
         // The group keeps its members as selection text, with neighbouring numbers folded into a
         // range: 1, 2 and 11 become "1 Thru 2 + 11".
         EXPECT_EQ(Prop(s, "Group 3", "Fixtures"), "1 Thru 2 + 11");
         EXPECT_EQ(Prop(s, "Group 3", "Name"), "Mix");
       }},
      {"MacroRunsItsLines",
       {"Macro 1"},
       [](const Show& s) { EXPECT_EQ(Prog(s, 1, "Dimmer"), 75); }},
      {"KeywordsIgnoreCaseAndShortForms",
       {"fix 1 thru 2", "at 33", "GO+ EXEC 201"},
       [](const Show& s) {
         EXPECT_EQ(Prog(s, 2, "Dimmer"), 33);
         EXPECT_EQ(Prop(s, "Executor 201", "CurrentCue"), "1");
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Sim, SimConsoleCases, ::testing::ValuesIn(SuccessCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing scenario: the setup lines must succeed, then line must fail with message somewhere in
// its text. Cases that store part of their input before failing do not belong here, because the
// show has to stay the same.
struct ErrCase {
  std::vector<std::string> setup;
  std::string line;
  std::string message;  // expected part of the error text
};

// A test name from the command line and the first set-up line: their letters and digits, each
// word capitalised ("At half" after "Fixture 1" is AtHalf_AfterFixture1).
std::string ErrCaseName(const ErrCase& c) {
  // Drops everything but letters and digits, so "Go+ Executor 2.1" becomes GoExecutor21. Lines
  // that differ only in punctuation get the same name, and GoogleTest refuses duplicate names
  // within a suite.
  auto words = [](std::string_view text) {
    std::string out;
    bool start = true;
    for (char ch : text) {
      // The cast is needed because isalnum and toupper are undefined for negative values, which a
      // plain char can hold for bytes outside ASCII.
      if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
        start = true;
        continue;
      }
      // Only the first character of a word is raised; the others keep their case, and digits pass
      // through toupper unchanged.
      out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      start = false;
    }
    return out;
  };
  std::string name = words(c.line);
  // A line of spaces leaves no characters, and GoogleTest does not accept an empty name.
  if (name.empty()) name = "Blank";
  // Only the first setup line counts, so two cases that share it and the failing line would clash
  // even if their later setup differs.
  if (!c.setup.empty()) name += "_After" + words(c.setup.front());
  return name;
}

void PrintTo(const ErrCase& c, std::ostream* os) {
  for (const std::string& line : c.setup) *os << line << "; ";
  *os << c.line;
}

class SimConsoleErrors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(SimConsoleErrors, FailsAndChangesNothing) {
  const ErrCase& c = GetParam();
  auto show = testing::SmallShow();
  Console console(*show);
  // A failed setup line ends the test here, since the error that follows could then come from the
  // wrong cause.
  for (const std::string& line : c.setup) ASSERT_TRUE(console.Execute(line).ok) << line;
  // Taken after the setup, so only changes made by the failing line can show up as a difference.
  std::string before = testing::Snapshot(*show);
  Feedback fb = console.Execute(c.line);
  // These are EXPECT checks so that one run reports the missing failure, the wrong text and the
  // changed show together.
  EXPECT_FALSE(fb.ok) << c.line;
  EXPECT_THAT(fb.Text(), HasSubstr(c.message)) << c.line;
  EXPECT_EQ(testing::Snapshot(*show), before) << c.line;
}

// Messages are matched as substrings, so some entries give only the telling part. The console here
// has no hooks, which is why "Plugin \"Tessaly\"" is reported as not available. "Executor 2.1" is
// refused because the dot means child 1 of executor 2; an executor on another page is written
// "Page 2.1".
INSTANTIATE_TEST_SUITE_P(
    Sim, SimConsoleErrors,
    ::testing::Values(
        ErrCase{{}, "Foo bar", "Error: Illegal command \"Foo bar\""},
        ErrCase{{}, "Fixture 99", "No fixtures found for Fixture 99"},
        ErrCase{{}, "At 50", "No fixtures selected"},
        ErrCase{{"Fixture 1"}, "At half", "Illegal value \"half\""},
        ErrCase{{"Fixture 2"}, "Fixture 1 At 50 Fade", "Illegal command"},
        // The whole line fails, so the selection part is not applied either.
        ErrCase{{"Fixture 2 At 10"}, "Fixture 1 Attribute \"Pan\" At 45", "has attribute Pan"},
        ErrCase{{"Fixture 11"}, "Attribute \"Nope\" At 1", "Unknown attribute \"Nope\""},
        // A selection that names nothing fails the whole line: the value does not fall on the
        // fixtures selected before.
        ErrCase{{"Fixture 1 At 10"}, "Fixture 999 At 77", "No fixtures found for Fixture 999"},
        ErrCase{{"Fixture 1 At 10"}, "Group 9 At Full", "No fixtures found for Group 9"},
        ErrCase{{"Fixture 11 Attribute \"Pan\" At 5"},
                "Fixture 998 Thru 999 Attribute \"Pan\" At 45",
                "No fixtures found for Fixture 998 Thru 999"},
        ErrCase{{}, "Go+ Executor 209", "Executor 209 is empty"},
        ErrCase{{}, "Go+ Executor 203", "has no sequence"},
        ErrCase{{}, "Go+ Executor 2.1", "Executor 2.1 does not exist: no child 1 in Executor 2"},
        ErrCase{{}, "Executor 2.1 At 50", "Executor 2.1 does not exist"},
        ErrCase{{}, "Goto Cue 1 Executor 2.1", "Executor 2.1 does not exist"},
        ErrCase{{}, "Off Executor 201.1", "Executor 201.1 does not exist: no child 1"},
        ErrCase{{}, "Go+ Page 2", "Page 2 is no executor"},
        ErrCase{{}, "Page 2.7 At 10", "Page 2.7 is empty"},
        ErrCase{{}, "Page 9", "Page 9 does not exist"}, ErrCase{{}, "Go+", "Illegal command"},
        ErrCase{{}, "Goto Cue 9 Executor 201", "Sequence 1 Cue 9 does not exist"},
        ErrCase{{}, "Executor 201 At loud", "Illegal value"},
        ErrCase{{}, "Set Macro 9.1 Property \"Command\" \"x\"", "does not exist"},
        ErrCase{{}, "Set Cue 1 Property \"TrigType\" \"Bogus\"", "Illegal TrigType"},
        ErrCase{{}, "Set Cue 1 Property \"No\" \"5\"", "cannot be set"},
        ErrCase{{}, "Set Cue 1 Property \"Name\"", "Illegal command"},
        ErrCase{{}, "Label Macro 9 \"x\"", "Macro 9 does not exist"},
        ErrCase{{}, "Label Macro 1 \"unterminated", "missing closing quote"},
        ErrCase{{}, "Delete Fixture 1", "Cannot delete Fixture 1"},
        ErrCase{{}, "Delete Macro 9", "does not exist"},
        ErrCase{{}, "Insert", "Insert needs a destination"},
        ErrCase{{"ChangeDestination Sequence 1"}, "Insert", "Cannot insert into Sequence 1"},
        ErrCase{{}, "ChangeDestination Macro 9", "does not exist"},
        ErrCase{{}, "Store Cue 0", "Illegal cue number 0"},
        ErrCase{{}, "Store Cue 1 /Bogus", "Illegal option /Bogus"},
        ErrCase{{"Fixture 2 At 60"},
                "Store Cue 1",
                "Sequence 1 Cue 1 exists: the console asks Overwrite, Merge, Remove"},
        ErrCase{{"Fixture 2 At 60"}, "Store Cue 1 \"New name\"", "nothing stored"},
        ErrCase{{"Fixture 1"}, "Store Cue 9 /Remove", "Sequence 1 Cue 9 does not exist"},
        ErrCase{{}, "Store Cue 1 /Remove", "No fixtures selected"},
        ErrCase{{}, "Store Cue 1 /Merge /Remove", "exclude each other"},
        ErrCase{{"Fixture 1"}, "Store Group 1 /Remove", "/Remove is for cues"},
        ErrCase{{}, "Oops", "nothing to undo"},
        ErrCase{{}, "Shutdown", "Illegal command \"Shutdown\""},
        ErrCase{{}, "LoadShow \"x\"", "Illegal command"},
        ErrCase{{}, "Lua \"Cmd('Delete Sequence 1')\"", "Illegal command"},
        ErrCase{{}, "Copy Cue 1 At Cue 2", "Illegal command"},
        ErrCase{{}, "Import Plugin", "Illegal command"},
        ErrCase{{}, "Store Group 4", "No fixtures selected"},
        ErrCase{{}, "Store Preset 9.1", "Preset pool 9 does not exist"},
        ErrCase{{}, "Plugin", "Illegal command"},
        ErrCase{{}, "Plugin \"Tessaly\"", "Plugins are not available"},
        ErrCase{{}, "Clear Fixture 1", "Illegal command"},
        ErrCase{{}, "Macro 2", "nested too deeply"}, ErrCase{{}, "   ", "Empty command"}),
    [](const ::testing::TestParamInfo<ErrCase>& info) { return ErrCaseName(info.param); });

// The console ends a quoted value at the first inner '"': the cut value is stored, and the
// rest of the line is reported in the error, never run.
TEST(SimConsole, QuotedValueEndsAtTheFirstInnerQuote) {
  // One line whose quoted value is cut short: the property to read back, the text expected in it,
  // and the part of the feedback to look for.
  struct Cut {
    const char* line;
    const char* address;
    const char* prop;
    const char* stored;
    const char* feedback;
  };
  // In the first entry the value begins at "Label" and stops at the quote before Front, so "Label
  // Group 1 " is stored with its trailing space. In the last entry the semicolon lies in the
  // leftover text, so the Delete after it must not be split off as a command of its own.
  const Cut cases[] = {
      {R"(Set Macro 1.1 Property "Command" "Label Group 1 "Front"")", "Macro 1.1", "Command",
       "Label Group 1 ",
       R"(Error: Command set on 1 object to "Label Group 1 "; the quoted value ends at the inner )"
       R"(quote, not executed: Front"")"},
      {R"(Set Page 1.201 Property "KeyCmd" "Label Macro 1 "x"")", "Page 1.201", "KeyCmd",
       "Label Macro 1 ", R"(not executed: x"")"},
      {R"(Label Macro 1 "Front "Stage"" ; Delete Sequence 2)", "Macro 1", "Name", "Front ",
       R"(Error: 1 labelled "Front "; the quoted value ends at the inner quote, not executed: )"
       R"(Stage"" ; Delete Sequence 2)"},
  };
  for (const Cut& c : cases) {
    auto show = testing::SmallShow();
    Console console(*show);
    Feedback fb = console.Execute(c.line);
    // The line counts as failed although its value was stored, so a caller cannot take a failure
    // to mean that nothing changed.
    EXPECT_FALSE(fb.ok) << c.line;
    EXPECT_THAT(fb.Text(), HasSubstr(c.feedback)) << c.line;
    EXPECT_EQ(Prop(*show, c.address, c.prop), c.stored) << c.line;
    EXPECT_NE(Obj(*show, "Sequence 2"), nullptr) << c.line;  // the rest never ran
  }
}

TEST(SimConsole, CueWhoseNumberIsTextCanBePlayedThrough) {
  auto show = testing::SmallShow();
  // Child 1 is cue 2, counting from 0. Its number becomes text that cannot be compared as a
  // number, yet Go+ must still step from cue 1 onto it and from there to cue 3.
  Obj(*show, "Sequence 1")->ChildAt(1)->Set("No", std::string("x"));
  Console console(*show);
  ASSERT_TRUE(console.Execute("Go+ Executor 201").ok);
  ASSERT_TRUE(console.Execute("Go+ Executor 201").ok);
  EXPECT_EQ(Prop(*show, "Executor 201", "CurrentCue"), "x");
  ASSERT_TRUE(console.Execute("Go+ Executor 201").ok);
  EXPECT_EQ(Prop(*show, "Executor 201", "CurrentCue"), "3");
}

TEST(SimConsole, PluginHooksReceiveTheName) {
  auto show = testing::SmallShow();
  std::string ran;
  std::vector<std::string> imported;
  // The hooks are given by position: the first runs for Plugin and the second for Import Plugin.
  // The last two report nested lines and are left out here. Both lambdas write to locals declared
  // before the console, so those outlive it.
  Console console(*show, ConsoleHooks{[&](std::string_view name) {
                                        ran = std::string(name);
                                        return Feedback::Ok();
                                      },
                                      [&](std::string_view name) {
                                        imported.emplace_back(name);
                                        return Feedback::Ok();
                                      },
                                      nullptr, nullptr});
  EXPECT_TRUE(console.Execute("Plugin \"Tessaly\"").ok);
  EXPECT_EQ(ran, "Tessaly");
  EXPECT_TRUE(console.Execute("Import Plugin \"Tessaly\"").ok);
  // The keywords work in lower case and the name may come without quotes.
  EXPECT_TRUE(console.Execute("import plugin Other").ok);
  EXPECT_THAT(imported, ElementsAre("Tessaly", "Other"));
}

TEST(SimConsole, NestedLinesAreReportedInStartOrder) {
  auto show = testing::SmallShow();
  std::vector<std::string> log;
  // The third hook is called when a nested line starts and reserves a slot; the fourth delivers
  // the result for that slot once the line is done. An outer line finishes after the lines it
  // triggers, so appending results as they arrive would list the inner one first.
  Console console(
      *show, ConsoleHooks{nullptr, nullptr,
                          [&] {
                            log.emplace_back();
                            // The index of the entry just added, which the console hands back with
                            // the result.
                            return log.size() - 1;
                          },
                          [&](size_t slot, std::string_view line, const Feedback& fb, int depth) {
                            log[slot] = std::to_string(depth) + " " + std::string(line) + " -> " +
                                        fb.Text();
                          }});
  ASSERT_TRUE(console.Execute("Store Macro 7").ok);
  ASSERT_TRUE(console.Execute("CD Macro 7").ok);
  ASSERT_TRUE(console.Execute("Insert").ok);
  ASSERT_TRUE(console.Execute("CD Root").ok);
  // The property name is accepted without quotes.
  ASSERT_TRUE(console.Execute("Set Macro 7.1 Property Command \"Go+ Executor 201\"").ok);
  ASSERT_TRUE(console.Execute("Go+ Executor 201").ok);  // now on cue 1
  ASSERT_TRUE(console.Execute("Macro 7").ok);           // goes to cue 2, whose command runs
  // Only lines run from within other lines are logged: none of the seven direct Execute calls
  // appears. Depth 1 is the macro's line and depth 2 is the command of the cue it went to. The
  // inner Label finishes first but lands in slot 1, since the Go+ had already taken slot 0.
  EXPECT_THAT(log, ElementsAre("1 Go+ Executor 201 -> ok (Sequence 1 Cue 2 \"B\")",
                               "2 Label Macro 1 \"fired\" -> ok (1 labelled)"));
}

TEST(SimSyntax, AddressesRoundTripThroughToAddr) {
  auto show = testing::SmallShow();
  // Each address is already in the form ToAddr produces, so resolving it and converting back must
  // give the same text.
  for (const char* addr :
       {"Sequence 1", "Sequence 1 Cue 2", "Sequence 1 Cue 2 Part 0", "Macro 1", "Macro 1.2",
        "Group 2", "Preset 1", "Preset 1.1", "Page 1.201", "Page 2.1", "Page 2", "Fixture 12",
        "Stage 1", "FixtureType 2", "DataPool 1", "Root"}) {
    Object* o = testing::Obj(*show, addr);
    ASSERT_NE(o, nullptr) << addr;
    EXPECT_EQ(ToAddr(*show, *o), addr);
  }
  // A valid address need not come back unchanged: the bare executor form is turned into the one
  // that names its page.
  EXPECT_EQ(ToAddr(*show, *testing::Obj(*show, "Executor 201")), "Page 1.201");
  // A dot moves one level down: "Executor 201.1" is a child of executor 201 (there are none).
  EXPECT_TRUE(ResolveText(*show, "Executor 201.1")->empty());
  // Eight patched fixtures after the stage's Universal fixture, which no selection reaches.
  EXPECT_EQ(testing::Obj(*show, "Stage 1 Fixtures")->Children().size(), 9u);
  EXPECT_EQ(show->SubfixtureCount(), 8);
  EXPECT_NE(show->Subfixture(1)->Find("FID"), nullptr);
  // The end of a range need not be an existing cue. Cues 1 and 2 lie within 1 to 2.5, so two
  // objects are found.
  auto many = ResolveText(*show, "Sequence 1 Cue 1 Thru 2.5");
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->size(), 2u);
  // Text that cannot be read as an address gives no value at all, unlike a readable address that
  // matches nothing, which gives an empty list as "Executor 201.1" does above.
  EXPECT_FALSE(ResolveText(*show, "Sequence 1 Bogus").has_value());
  EXPECT_FALSE(ResolveText(*show, "Sequence x").has_value());
}

}  // namespace
}  // namespace tessaly::ma3sim
