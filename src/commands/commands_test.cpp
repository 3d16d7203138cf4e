/*
 * Pins the exact text of the command lines that the piece factories and the line builders produce.
 * Small helpers turn a factory's result into either the piece or its message. The Factories tests
 * use them to check what each piece takes and refuses, and the builder tests join accepted pieces
 * into lines and compare those whole. Spacing, quoting and much of the wording are therefore fixed
 * here, and changing them fails a test. The last test hands built lines to safety::Judge, which
 * ties the builders to the guard's verdicts.
 */
#include "commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/text.h"
#include "safety/safety.h"

namespace tessaly::commands {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;
using nlohmann::json;

// The piece a factory made; a refusal fails the test that needed the piece.
template <typename T>
T ok(core::Result<T> r) {
  // The ASSERT_ macros work only in functions that return void, so this throws instead; GoogleTest
  // catches the exception and reports its text.
  if (!r) throw std::runtime_error("refused: " + r.error().Message());
  // r is this function's own object, so its piece can be moved out rather than copied.
  return std::move(*r);
}

// The problem a factory gave, or "" when it took the value.
template <typename T>
std::string problem(const core::Result<T>& r) {
  // Success is the empty text, so a refusal can be told from it only while its message is not
  // empty.
  return r ? "" : r.error().Message();
}

// The helpers from here to prop build pieces that a test expects to be taken. The first argument
// of each Make is a label: a refusal's message begins with it, as in "x must not be blank".
Bare bare(std::string_view text) { return ok(Bare::Make("x", text)); }
Bare value(const json& v) { return ok(Bare::MakeValue("value", v)); }
ExecutorAddress exec(const json& v) { return ok(ExecutorAddress::Make("executor", v)); }
CueNumber cue(double c) { return ok(CueNumber::Make("cue", c)); }
StoredCommand stored(std::string_view text) { return ok(StoredCommand::Make("command", text)); }
QuotedValue wait(const json& v) { return ok(QuotedValue::Make("wait", v)); }
Name name(std::string_view text) { return ok(Name::Make("name", text)); }
// Two labels go in because either half can be refused, and the message has to say which one.
PropertySetting prop(std::string_view property, const json& v) {
  return ok(PropertySetting::Make("property", property, "value", v));
}

// What a text may hold depends on where it goes into a command line.
TEST(Factories, TextByPlace) {
  struct Case {
    std::string text;
    std::string bare, quoted, value;  // the start of each factory's problem; "" when taken
  };
  // The expected problems are only beginnings, so a factory may add more after these words without
  // failing the test.
  const std::string semi = "x must not contain \";\", which would start another command";
  const std::string dq = "x must not contain a double quote";
  const std::string blank = "x must not be blank";
  // One text gets different answers by place: "1; Del Sequence 2" is refused bare but taken in
  // quotes. Rows that break two rules fix which one is reported. Bare names the semicolon before
  // the double quote, and blankness before the tab. In the last row the single unpaired quote
  // makes all that follows count as inside, so the value's problem is the semicolon and not the
  // missing pair.
  const std::vector<Case> cases = {
      {"1 Thru 10 + 15 - 5", "", "", ""},
      {"B\u00fchne", "", "", ""},
      {"", blank, blank, ""},
      {" \t", blank, blank, "x \" \\t\" holds a tab"},
      {"1; Del Sequence 2", semi, "", ""},
      {"50; Del Sequence 2", semi, "", ""},
      {"Front\"", dq, dq, "x must hold double quotes in pairs"},
      {"Label Group 1 \"Front\"", dq, dq, ""},
      {"Label Group 1 \"A\"; Go+ Executor 1", semi, dq, ""},
      {"Label Group 1 \"A;Delete Sequence 2\"", semi, dq,
       "x must not contain \";\" inside a double-quoted part"},
      {"Go+ Executor 1\"; Delete Sequence 2", semi, dq,
       "x must not contain \";\" inside a double-quoted part"},
  };
  // An empty want needs its own branch: every text starts with "", so rfind alone would let any
  // refusal pass as success. Position 0 limits rfind to a match at the very beginning.
  auto starts = [](const std::string& got, const std::string& want) {
    return want.empty() ? got.empty() : got.rfind(want, 0) == 0;
  };
  for (const Case& c : cases) {
    // EXPECT_PRED2 prints both arguments when it fails, which a plain EXPECT_TRUE around the
    // lambda would not.
    EXPECT_PRED2(starts, problem(Bare::Make("x", c.text)), c.bare) << c.text;
    EXPECT_PRED2(starts, problem(Quoted::Make("x", c.text)), c.quoted) << c.text;
    EXPECT_PRED2(starts, problem(QuotedValue::Make("x", json(c.text))), c.value) << c.text;
  }
  // A value that is not a text is written in its default text form.
  EXPECT_EQ(value(json(1000000.0)).Text(), "1e+06");
  // A boolean is taken as a quoted value but refused as a bare one; an object is refused even in
  // quotes.
  EXPECT_EQ(wait(json(true)).Text(), "true");
  EXPECT_NE(problem(Bare::MakeValue("value", json(true))), "");
  EXPECT_NE(problem(QuotedValue::Make("wait", json::object())), "");
}

// One message for a control character, whichever piece or line holds it; it names the character.
TEST(Factories, ControlCharactersOneMessage) {
  struct Case {
    std::string text, what;
  };
  // The NUL row passes its length, 5 + 1 + 6 = 12, because a string built from the pointer alone
  // would end at the NUL and test only "Clear".
  for (const Case& c : std::vector<Case>{
           {"Go+ Executor 1\nDelete Cue 1", "a line feed"},
           {"Clear\r", "a carriage return"},
           {std::string("Clear\0Delete", 12), "a NUL byte"},
           {"At\t50", "a tab"},
           {"Clear\x1b", "the control character \\x1b"},
           {"Clear\x7f", "the control character \\x7f"},
       }) {
    // Quote writes the text in escaped form, so a tab shows as \t and the message does not itself
    // contain the raw character.
    const std::string want = "x " + core::Quote(c.text) + " holds " + c.what +
                             ": a command line is one line without control characters";
    EXPECT_EQ(problem(Bare::Make("x", c.text)), want);
    EXPECT_EQ(problem(Quoted::Make("x", c.text)), want);
    EXPECT_EQ(problem(QuotedValue::Make("x", json(c.text))), want);
    EXPECT_EQ(problem(StoredCommand::Make("x", c.text)), want);
    EXPECT_EQ(problem(Name::Make("x", c.text)), want);
    // "Command" sends the value through the stored command check, and the message must still start
    // with the value's label x, not with the property's label p.
    EXPECT_EQ(problem(PropertySetting::Make("p", "Command", "x", json(c.text))), want);
    // Unlike the factories, OneLineProblem takes the finished subject of the sentence, so the
    // caller adds the quoted text itself.
    EXPECT_EQ(OneLineProblem("x " + core::Quote(c.text), c.text), want);
  }
  EXPECT_EQ(OneLineProblem("line", "Go+ Executor 1"), "");
}

TEST(Factories, CueNumbers) {
  // Both ends of the range are taken. 0.001, 999.999 and 9999.999 have no exact binary form, so
  // the check for three decimals must allow for rounding; 0.125 and 2.5 are exact.
  for (double c : {1.0, 2.5, 0.001, 0.125, 999.999, 9999.999}) {
    EXPECT_EQ(problem(CueNumber::Make("cue", c)), "") << c;
  }
  EXPECT_EQ(cue(2.5).Text(), "2.5");
  EXPECT_EQ(problem(CueNumber::Make("cue", 2.0001)),
            "cue must be a cue number from 0.001 to 9999.999 with at most three decimals (got "
            "2.0001)");
  // 0.0009 lies just under the range and 10000 just over it. 1e20 does not fit a 64-bit integer,
  // so any conversion to one has to come after the range check.
  for (double bad : {0.0001, 0.0009, 10000.0, 1e6, 1e20, 0.0, -1.0}) {
    EXPECT_NE(problem(CueNumber::Make("cue", bad)), "") << bad;
  }
}

TEST(Factories, Executors) {
  struct Case {
    json value;
    std::string want;  // the address as given, or empty when refused
  };
  // A whole number is taken as an integer, a double or a text, but an address with a page only as
  // a text, because only a text keeps the last zero of "2.10". Nothing is trimmed: " 201" is
  // refused.
  for (const Case& c : std::vector<Case>{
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
    auto r = ExecutorAddress::Make("executor", c.value);
    EXPECT_EQ(r.has_value(), !c.want.empty()) << c.value.dump() << ": " << problem(r);
    // Only a result that holds a piece may be dereferenced, so a row that fails the check above
    // still goes to the right branch here.
    if (r) {
      EXPECT_EQ(r->Given(), c.want);
    } else {
      EXPECT_EQ(problem(r).rfind("executor must be an executor", 0), 0u) << problem(r);
    }
  }
  // The fractional number gets more than the common beginning: the message must also say that it
  // is ambiguous.
  EXPECT_NE(problem(ExecutorAddress::Make("executor", json(2.1))).find("ambiguous"),
            std::string::npos);
  // The dot picks the keyword: "2.201" is written after Page, a plain 201 after Executor.
  EXPECT_EQ(exec(json("2.201")).Text(), "Page 2.201");
  EXPECT_EQ(exec(json(201)).Text(), "Executor 201");
}

TEST(Factories, NamesAndStoredCommands) {
  // Inside this loop ok is the text and hides the helper of that name. The empty name is taken
  // because the builders read it as "no label".
  for (const char* ok : {"Front", "Front Wash 2", "B\u00fchne", "A-B_C (1)", ""}) {
    EXPECT_EQ(problem(Name::Make("name", ok)), "") << ok;
  }
  // Both kinds of quote are refused in a name, as is the dot, so "v1.2" cannot be one.
  for (const char* bad : {"a\\b", "a\"b", "$x", "a&b", "a*", "a?", "a,b", "v1.2", "a;b", "a^b",
                          "{a}", "a|b", "a~", "it's", "a\nb"}) {
    EXPECT_NE(problem(Name::Make("name", bad)), "") << bad;
  }
  EXPECT_EQ(problem(Name::Make("name", "a.b")).rfind("name must not contain any of", 0), 0u);

  // A semicolon is fine here, since the stored text ends up inside the quotes of a Set line. It is
  // refused only within a quoted part of the command itself.
  for (const char* ok : {"Go+ Executor 201", "Label Group 1 \"Front\"", "Label Group 1 'Front'",
                         "Fixture 1; At 50", ""}) {
    EXPECT_EQ(problem(StoredCommand::Make("command", ok)), "") << ok;
  }
  // "It's" inside double quotes mixes both kinds: once the outer quotes became single ones, the
  // apostrophe would end the part early. An unpaired single quote is refused too.
  for (const char* bad : {"Label Group 1 \"It's\"", "Label Group 1 'a", "Label Group 1 \"a;b\"",
                          "Label Group 1 'a;b'", "Go+\nDelete"}) {
    EXPECT_NE(problem(StoredCommand::Make("command", bad)), "") << bad;
  }
  // Held swaps the double quotes for single ones, so that the command can sit inside a
  // double-quoted property value.
  EXPECT_EQ(stored("Label Group 1 \"Front\"").Held(), "Label Group 1 'Front'");
}

// A property's value is checked by what the property does: a Command as a stored command, a Name
// as a name, anything else as a quoted value.
TEST(Factories, PropertySettings) {
  struct Case {
    std::string property;
    json value;
    std::string want;  // the value as it goes into the line, or the start of the problem
  };
  // The property is matched without regard to case or blanks around it: "command" and " KeyCmd "
  // get the stored command check, " name " the name check. "v1.2" shows the difference, refused as
  // a name but taken as a Note.
  for (const Case& c : std::vector<Case>{
           {"TrigType", json("Follow"), "\"Follow\""},
           {"TrigType", json("a;b"), "\"a;b\""},
           {"TrigType", json("a \"b;c\""), "value must not contain \";\" inside"},
           {"CueFade", json(2.5), "\"2.5\""},
           {"MIB", json(true), "\"true\""},
           {"command", json("Label Group 1 \"Front\""), "\"Label Group 1 'Front'\""},
           {" KeyCmd ", json("Go+ Executor 5"), "\"Go+ Executor 5\""},
           {"Command", json("Label Group 1 \"It's\""), "value must not hold both"},
           {"Command", json(2), "\"2\""},
           {"Name", json("Half"), "\"Half\""},
           {" name ", json("v1.2"), "value must not contain any of"},
           {"Note", json("v1.2"), "\"v1.2\""},
           {"", json("x"), "property must not be blank"},
           {"Trig\"Type", json("x"), "property must not contain a double quote"},
       }) {
    auto r = PropertySetting::Make("property", c.property, "value", c.value);
    // Accepted values start with a double quote and problems with a label, so one expected text
    // can serve both outcomes without confusion.
    const std::string got = r ? r->QuotedText() : problem(r);
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.property << " " << c.value.dump() << ": " << got;
  }
}

TEST(Factories, Collections) {
  EXPECT_EQ(ok(MakeCollection("type", "Group")), Collection::kGroup);
  // Matching is exact, so lower-case "group" is refused, and so is "Sequence", although builders
  // write that word themselves.
  for (const char* bad : {"group", "Sequence", ""}) {
    EXPECT_NE(problem(MakeCollection("type", bad)), "") << bad;
  }
}

// Tool arguments arrive as 64-bit floats, so numbers here are doubles unless a case says otherwise.
TEST(Builders, LinesForEachBuilder) {
  struct Case {
    std::string name;
    Lines got;
    Lines want;
  };
  // The lines are built while this table is initialised, so a helper that throws in one row ends
  // the test before any row is compared. Numbers use six significant digits: 100000 stays plain,
  // 1000000 becomes 1e+06. A sequence of 0 or -1 leaves the Sequence part out.
  const std::vector<Case> cases = {
      {"select",
       SelectObjects(Collection::kFixture, bare("1 Thru 10 + 15")),
       {"Fixture 1 Thru 10 + 15"}},
      {"select a channel", SelectObjects(Collection::kChannel, bare("3")), {"Channel 3"}},
      {"clear", Clear(), {"Clear"}},
      {"dimmer with selection", SetDimmer(value(json(50.0)), bare("Group 2")), {"Group 2 At 50"}},
      {"dimmer text value", SetDimmer(value(json("Full")), std::nullopt), {"At Full"}},
      {"dimmer 100000 plain", SetDimmer(value(json(100000.0)), std::nullopt), {"At 100000"}},
      {"dimmer 1e6 exponent", SetDimmer(value(json(1000000.0)), std::nullopt), {"At 1e+06"}},
      {"dimmer fraction", SetDimmer(value(json(45.5)), std::nullopt), {"At 45.5"}},
      {"dimmer integer json", SetDimmer(value(json(75)), std::nullopt), {"At 75"}},
      {"dimmer negative", SetDimmer(value(json(-0.25)), std::nullopt), {"At -0.25"}},
      {"attribute",
       SetAttribute(ok(Quoted::Make("a", "Pan")), value(json(45.0)), std::nullopt),
       {"Attribute \"Pan\" At 45"}},
      {"attribute with selection and text",
       SetAttribute(ok(Quoted::Make("a", "Gobo1")), value(json("Open")), bare("Fixture 3")),
       {"Fixture 3 Attribute \"Gobo1\" At Open"}},
      {"macro line command",
       SetMacroLineCommand(3, 2, stored("Go+ Executor 201")),
       {"Set Macro 3.2 Property \"Command\" \"Go+ Executor 201\""}},
      {"macro line wait text",
       SetMacroLineWait(3, 2, wait(json("Go"))),
       {"Set Macro 3.2 Property \"Wait\" \"Go\""}},
      {"macro line wait number",
       SetMacroLineWait(3, 2, wait(json(2.0))),
       {"Set Macro 3.2 Property \"Wait\" \"2\""}},
      {"macro line wait small number",
       SetMacroLineWait(1, 1, wait(json(0.0001))),
       {"Set Macro 1.1 Property \"Wait\" \"0.0001\""}},
      {"cue property with sequence",
       SetCueProperty(cue(5), prop("TrigType", json("Follow")), 1),
       {"Set Sequence 1 Cue 5 Property \"TrigType\" \"Follow\""}},
      {"cue property number, no sequence",
       SetCueProperty(cue(5), prop("CueFade", json(2.5)), 0),
       {"Set Cue 5 Property \"CueFade\" \"2.5\""}},
      {"point cue property",
       SetCueProperty(cue(3.5), prop("Name", json("Half")), 2),
       {"Set Sequence 2 Cue 3.5 Property \"Name\" \"Half\""}},
      {"cue command nests its quotes",
       SetCueProperty(cue(2), prop("command", json("Label Group 1 \"Front\"")), 1),
       {"Set Sequence 1 Cue 2 Property \"command\" \"Label Group 1 'Front'\""}},
      {"macro line command nests its quotes",
       SetMacroLineCommand(3, 1, stored("Label Group 1 \"Front\"")),
       {"Set Macro 3.1 Property \"Command\" \"Label Group 1 'Front'\""}},
      {"cue property boolean",
       SetCueProperty(cue(1), prop("MIB", json(true)), -1),
       {"Set Cue 1 Property \"MIB\" \"true\""}},
      {"go", Go(exec(json("201"))), {"Go+ Executor 201"}},
      {"back on a page", Back(exec(json("2.1"))), {"Go- Page 2.1"}},
      {"off", Off(exec(json(201))), {"Off Executor 201"}},
      {"goto", GotoCue(exec(json("201")), cue(7)), {"Goto Cue 7 Executor 201"}},
      {"goto point cue on a page", GotoCue(exec(json("2.1")), cue(4.5)), {"Goto Cue 4.5 Page 2.1"}},
      {"fader", SetFader(exec(json("201")), 50), {"Executor 201 At 50"}},
      {"fader on a page", SetFader(exec(json("2.201")), 12.5), {"Page 2.201 At 12.5"}},
      {"fader exponent", SetFader(exec(json("201")), 1.5e7), {"Executor 201 At 1.5e+07"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
}

TEST(Builders, SequencePrefix) {
  // The prefix carries its own trailing space, so a builder can put it straight before "Cue"; zero
  // and negative numbers give nothing at all.
  EXPECT_EQ(seqPrefix(2), "Sequence 2 ");
  EXPECT_EQ(seqPrefix(0), "");
  EXPECT_EQ(seqPrefix(-3), "");
}

TEST(BuildMacro, NineLineExample) {
  const std::vector<MacroLine> lines = {{stored("Go+ Executor 201"), wait(json(2.0))},
                                        {stored("Off Executor 201"), std::nullopt}};
  // The order is store, label, enter the macro, one Insert per line, return to Root, then the Set
  // lines, which give the full address. Lines count from 1, so the first is 5.1. The second has no
  // wait and gets no Wait line: 1 + 1 + 1 + 2 + 1 + 3 = 9.
  EXPECT_THAT(BuildMacro(5, lines, name("Strobe"), true),
              ElementsAre("Store Macro 5", "Label Macro 5 \"Strobe\"", "ChangeDestination Macro 5",
                          "Insert", "Insert", "ChangeDestination Root",
                          "Set Macro 5.1 Property \"Command\" \"Go+ Executor 201\"",
                          "Set Macro 5.1 Property \"Wait\" \"2\"",
                          "Set Macro 5.2 Property \"Command\" \"Off Executor 201\""));
}

TEST(BuildMacro, FlagNameAndLineVariants) {
  const std::vector<MacroLine> one = {{stored("Label Group 1 \"Front\""), wait(json("Go"))}};
  // With the flag off, the ChangeDestination and Insert lines go, but the Set lines stay.
  EXPECT_THAT(
      BuildMacro(5, one, name(""), false),
      ElementsAre("Store Macro 5", "Set Macro 5.1 Property \"Command\" \"Label Group 1 'Front'\"",
                  "Set Macro 5.1 Property \"Wait\" \"Go\""));
  // With no macro lines there is nothing to insert, so even with the flag on the ChangeDestination
  // pair is left out.
  EXPECT_THAT(BuildMacro(5, {}, name("Strobe"), true),
              ElementsAre("Store Macro 5", "Label Macro 5 \"Strobe\""));
  EXPECT_THAT(BuildMacro(9, {}, name(""), true), ElementsAre("Store Macro 9"));
  EXPECT_THAT(BuildMacro(9, {}, name(""), false), ElementsAre("Store Macro 9"));

  std::vector<MacroLine> three(3, MacroLine{stored("Clear"), std::nullopt});
  const Lines got = BuildMacro(12, three, name(""), true);
  // ASSERT stops the test here, because the indexes below would run past the end of a shorter
  // result. The sum is one Store, five for entering, three Inserts and leaving, and three Set
  // lines.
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
    std::string name;
    StoreMode mode;
    std::string want;
  };
  // kNew adds no option, an empty name leaves out the quotes altogether, and a sequence of 0 or -1
  // drops the prefix.
  const std::vector<Case> cases = {
      {5, 0, "", StoreMode::kNew, "Store Cue 5"},
      {5, 2, "Intro", StoreMode::kMerge, "Store Sequence 2 Cue 5 \"Intro\" /Merge"},
      {7, 0, "", StoreMode::kOverwrite, "Store Cue 7 /Overwrite"},
      {3, -1, "A B", StoreMode::kNew, "Store Cue 3 \"A B\""},
      {3, 1, "", StoreMode::kOverwrite, "Store Sequence 1 Cue 3 /Overwrite"},
      {2.5, 1, "", StoreMode::kNew, "Store Sequence 1 Cue 2.5"},  // point cues keep their fraction
      {0.125, 0, "", StoreMode::kMerge, "Store Cue 0.125 /Merge"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(StoreCue(cue(c.cue), c.seq, name(c.name), c.mode), ElementsAre(c.want))
        << c.cue << " " << c.seq << " " << c.name;
  }
  struct Mode {
    std::string text;
    StoreMode want;
  };
  // Any text but the exact "merge" and "overwrite" falls back to kNew, so a misspelt mode never
  // turns into /Overwrite.
  for (const Mode& m : std::vector<Mode>{{"merge", StoreMode::kMerge},
                                         {"overwrite", StoreMode::kOverwrite},
                                         {"new", StoreMode::kNew},
                                         {"", StoreMode::kNew},
                                         {"Merge", StoreMode::kNew},  // case-sensitive
                                         {"OVERWRITE", StoreMode::kNew},
                                         {"replace", StoreMode::kNew}}) {
    EXPECT_EQ(StoreModeOf(m.text), m.want) << m.text;
  }
}

// Every builder writes only words the guard sends unasked, so no named tool needs confirm for what
// it builds; the one exception is Store's /Overwrite, which replaces a cue.
TEST(Builders, WriteOnlyWordsTheGuardSendsUnasked) {
  // This list is kept by hand: a new builder is checked against the guard only once a sample of
  // its lines is added here. The overwriting store is left out because it is expected to fail the
  // check.
  const std::vector<Lines> built = {
      SelectObjects(Collection::kFixture, bare("1 Thru 10 + 15 - 5")),
      SelectObjects(Collection::kGroup, bare("2")),
      Clear(),
      SetDimmer(value(json(50.0)), bare("Group 2")),
      SetDimmer(value(json("Full")), std::nullopt),
      SetAttribute(ok(Quoted::Make("a", "Pan")), value(json(-45.5)), bare("Fixture 1 Thru 4")),
      BuildMacro(5,
                 {{stored("Go+ Executor 201"), wait(json(2.0))},
                  {stored("Label Group 1 \"Front\""), std::nullopt}},
                 name("Strobe"), true),
      SetMacroLineCommand(3, 2, stored("Off Page 2.1")),
      SetMacroLineWait(3, 2, wait(json("Go"))),
      StoreCue(cue(5), 2, name("Intro"), StoreMode::kMerge),
      StoreCue(cue(5), 0, name(""), StoreMode::kNew),
      SetCueProperty(cue(2.5), prop("TrigType", json("Follow")), 1),
      SetCueProperty(cue(2.5), prop("Command", json("Go+ Executor 5")), 1),
      Go(exec(json(201))),
      Back(exec(json("2.1"))),
      Off(exec(json(201))),
      GotoCue(exec(json("2.1")), cue(4.5)),
      SetFader(exec(json("2.201")), 12.5),
  };

  for (const Lines& lines : built) {
    for (const std::string& line : lines) {
      // Each line is judged by itself, and the word in the verdict shows in a failure which part
      // of the line the guard objected to.
      const safety::Verdict v = safety::Judge(line);
      EXPECT_FALSE(v.confirm) << line << ": " << v.word;
    }
  }
  // StoreCue returns exactly one line, as the test above checks, so front() is the whole result.
  EXPECT_TRUE(
      safety::Judge(StoreCue(cue(5), 0, name(""), StoreMode::kOverwrite).front()).destructive);
}

}  // namespace
}  // namespace tessaly::commands
