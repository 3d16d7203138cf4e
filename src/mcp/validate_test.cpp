/*
 * Runs CheckArguments on one schema that mixes the parameter kinds, and Describe on a long text.
 * testSchema builds the schema through InputSchema, so the tests also cover the agreement between
 * the schema builder and the checker. Two table tests hold accepted arguments and rejected ones
 * with their exact messages; a change of wording in the checker has to be made here too. The
 * remaining tests cover deep nesting and the cutting of text.
 */
#include "mcp/validate.h"

#include <gtest/gtest.h>

#include "mcp/tool.h"

namespace tessaly::mcp {
namespace {

using nlohmann::json;

// A schema with one parameter of every shape the tools declare.
json testSchema() {
  // Written as raw JSON because the options describe top-level parameters, while this is the
  // schema of one element of "actions". "sequence" is optional here, whereas "action" and "cue"
  // are required.
  json item = {{"type", "object"},
               {"required", {"action", "cue"}},
               {"properties",
                {{"action", {{"type", "string"}, {"enum", {"go", "goto"}}}},
                 {"cue", {{"type", "number"}, {"exclusiveMinimum", 0}}},
                 {"sequence", {{"type", "integer"}, {"minimum", 1}}}}}};
  // "macro" is the only required parameter, so the cases below pass a valid one unless it is
  // itself under test.
  return InputSchema({
      Param{ParamKind::kInteger, "macro", {Required(), Minimum(1)}},
      Param{ParamKind::kString, "mode", {Enum({"new", "merge"})}},
      Param{ParamKind::kBoolean, "confirm", {}},
      Param{ParamKind::kNumber, "level", {}},
      Param{ParamKind::kAny, "value", {Types({"number", "string"})}},
      Param{ParamKind::kArray, "commands", {Items({{"type", "string"}}), MinItems(1)}},
      Param{ParamKind::kArray, "actions", {Items(item)}},
  });
}

TEST(CheckArguments, AcceptsWhatTheSchemaDeclaresAndTheHarmlessTextForms) {
  const json schema = testSchema();
  // The lists of actions use json::array because a plain brace list of pairs that start with a
  // string would turn into an object.
  const json good[] = {
      {{"macro", 3}},
      {{"macro", 3.0}},
      {{"macro", "3"}},  // a whole number as decimal text
      {{"macro", "+3"}},
      {{"macro", 1}, {"mode", "merge"}, {"confirm", true}},
      {{"macro", 1}, {"confirm", "true"}},
      {{"macro", 1}, {"confirm", 0}},
      {{"macro", 1}, {"level", "50"}},
      {{"macro", 1}, {"level", "-2.5e1"}},
      {{"macro", 1}, {"value", 50}},
      {{"macro", 1}, {"value", "Full"}},
      {{"macro", 1}, {"commands", {"Clear"}}},
      {{"macro", 1}, {"actions", json::array({{{"action", "goto"}, {"cue", 2.5}}})}},
      {{"macro", 1},
       {"actions", json::array({{{"action", "go"}, {"cue", "0.5"}, {"sequence", 2}}})}},
      {{"macro", 1}, {"mode", nullptr}},         // null counts as absent
      {{"macro", 1}, {"other", {{"deep", 1}}}},  // undeclared properties pass
  };
  for (const json& args : good) {
    EXPECT_EQ(CheckArguments(schema, args), std::nullopt) << args.dump();
  }
}

TEST(CheckArguments, NamesTheArgumentAndWhatWasExpected) {
  const json schema = testSchema();
  struct Case {
    json args;
    std::string want;
  };
  // The cases pin several rules at once. 1e300 is finite and whole but beyond 2^53; true is no
  // number for an integer, although a number would do for a boolean; mode 5 fails on its type, yet
  // the message lists the enum. For "actions" with a 7 in second place, the first element is
  // valid, so the path must name index 1.
  const std::vector<Case> cases = {
      {json::object(), "macro must be a whole number of at least 1 (missing)"},
      {nullptr, "macro must be a whole number of at least 1 (missing)"},
      {{{"macro", nullptr}}, "macro must be a whole number of at least 1 (missing)"},
      {{{"macro", 2.5}}, "macro must be a whole number of at least 1 (got 2.5)"},
      {{{"macro", "2.5"}}, "macro must be a whole number of at least 1 (got \"2.5\")"},
      {{{"macro", 0}}, "macro must be a whole number of at least 1 (got 0)"},
      {{{"macro", -3}}, "macro must be a whole number of at least 1 (got -3)"},
      {{{"macro", 1e300}}, "macro must be a whole number of at least 1 (got 1e+300)"},
      {{{"macro", "abc"}}, "macro must be a whole number of at least 1 (got \"abc\")"},
      {{{"macro", true}}, "macro must be a whole number of at least 1 (got true)"},
      {{{"macro", 1}, {"mode", "Merge"}}, "mode must be one of \"new\", \"merge\" (got \"Merge\")"},
      {{{"macro", 1}, {"mode", 5}}, "mode must be one of \"new\", \"merge\" (got 5)"},
      {{{"macro", 1}, {"confirm", "yes"}}, "confirm must be true or false (got \"yes\")"},
      {{{"macro", 1}, {"level", "abc"}}, "level must be a number (got \"abc\")"},
      {{{"macro", 1}, {"level", "inf"}}, "level must be a number (got \"inf\")"},
      {{{"macro", 1}, {"level", "+-5"}}, "level must be a number (got \"+-5\")"},
      {{{"macro", 1}, {"level", ""}}, "level must be a number (got \"\")"},
      {{{"macro", 1}, {"value", true}}, "value must be a number or a string (got true)"},
      {{{"macro", 1}, {"value", json::array()}},
       "value must be a number or a string (got an empty list)"},
      {{{"macro", 1}, {"commands", json::array()}},
       "commands must be a non-empty array of strings (got an empty list)"},
      {{{"macro", 1}, {"commands", "Clear"}},
       "commands must be a non-empty array of strings (got \"Clear\")"},
      {{{"macro", 1}, {"commands", {"Clear", 5}}}, "commands[1] must be a string (got 5)"},
      {{{"macro", 1}, {"actions", json::array({{{"action", "go"}}})}},
       "actions[0].cue must be a number greater than 0 (missing)"},
      {{{"macro", 1}, {"actions", json::array({{{"action", "go"}, {"cue", 0}}})}},
       "actions[0].cue must be a number greater than 0 (got 0)"},
      {{{"macro", 1}, {"actions", json::array({{{"action", "go"}, {"cue", 1}}, 7})}},
       "actions[1] must be an object (got 7)"},
      {{{"macro", 1}, {"actions", json::array({{{"action", "go"}, {"cue", 1}, {"sequence", -3}}})}},
       "actions[0].sequence must be a whole number of at least 1 (got -3)"},
      {json::array(), "the arguments must be an object (got an empty list)"},
      {"x", "the arguments must be an object (got \"x\")"},
  };
  for (const Case& c : cases) {
    // An accepted argument set yields "<accepted>", which equals none of the wanted messages, so
    // wrongly accepted input fails with a readable difference.
    EXPECT_EQ(CheckArguments(schema, c.args).value_or("<accepted>"), c.want) << c.args.dump();
  }
}

TEST(CheckArguments, DeeplyNestedValuesAreNotDescendedBeyondTheSchema) {
  json deep = json::array();
  // Wraps the empty list 1000 times; the outermost list therefore holds exactly one item, as the
  // expected message says.
  for (int i = 0; i < 1000; ++i) deep = json::array({std::move(deep)});
  const json args = {{"macro", 1}, {"value", deep}};
  // "value" allows a number or a string, so the list is refused at its top level, and Describe
  // reports just its size without going inside.
  EXPECT_EQ(CheckArguments(testSchema(), args).value_or(""),
            "value must be a number or a string (got a list of 1 item)");
}

TEST(Describe, LongTextsAreCutOnACharacterBoundary) {
  // Built by appending: g++ 12 at -O2 warns wrongly (array-bounds) on std::string(n, c) + "…".
  std::string s(39, 'a');
  // In UTF-8 the "ü" takes bytes 39 and 40, so a cut at 40 would fall between its two halves.
  // Describe must step back to 39 and drop the whole character. The trailing letters bring the
  // text to 45 bytes, past the limit of 40.
  s.append("ü").append("bbbb");
  std::string want = "\"";
  // The ellipsis comes after the closing quote, which shows that it is not part of the quoted
  // text.
  want.append(39, 'a').append("\"…");
  EXPECT_EQ(Describe(s), want);
}

}  // namespace
}  // namespace tessaly::mcp
