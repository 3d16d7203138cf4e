/*
 * Turns the arguments of the write tools into grandMA3 command lines and hands them to runWrite.
 * The named tools first pass their texts, executors and cue numbers through checked types from the
 * commands library, and return an error result at the first one refused, so nothing has been sent
 * by then; ma3_cmd passes its raw lines on with the caller's confirmation instead. AddWriteTool
 * builds each tool twice, once on the real Writer and once on a previewing one, and picks between
 * the two handlers on each call. The handlers hold their Writer by reference, so it must outlive
 * the server's use of them.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "server/args.h"
#include "server/tools.h"

namespace tessaly::server {

using mcp::Description;
using mcp::Enum;
using mcp::Items;
using mcp::MinItems;
using mcp::Param;
using mcp::ParamKind;
using mcp::Required;
using mcp::ToolResult;
using mcp::Types;
using nlohmann::json;

namespace {

// The lines are taken by value, so a temporary list from a command builder is moved through to the
// batch without copying its strings.
void append(std::vector<std::string>& to, std::vector<std::string> lines) {
  for (auto& l : lines) to.push_back(std::move(l));
}

// The optional selection of the dimmer and attribute tools: none when absent or blank.
core::Result<std::optional<commands::Bare>> selectionArg(const json& args) {
  // Three outcomes must stay apart: no selection, a good one and a refused one. Hence an optional
  // inside a Result: absent, null or blank gives success with an empty optional, and a refused
  // text gives an error.
  const json& v = argValue(args, "selection");
  // Blank means nothing but spaces and tabs: "" and "  " count as no selection. A number is not
  // tested for blankness, so 0 goes on to MakeValue like other values.
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().find_first_not_of(" \t") ==
                                           std::string::npos)) {
    return std::optional<commands::Bare>();
  }
  // MakeValue takes the JSON value itself, since the selection may be a text or a number.
  core::Result<commands::Bare> selection = commands::Bare::MakeValue("selection", v);
  if (!selection) return core::Fail(selection.error());
  return std::optional<commands::Bare>(std::move(*selection));
}

mcp::Tool cmdTool(const Writer& w) {
  return {
      "ma3_cmd",
      "ESCAPE HATCH — raw command line, for operations no other tool covers. Prefer the named "
      "tool when one exists: it validates the arguments and reads the result back. The batch "
      "is checked first, and nothing is sent unless every line passes: a line goes out without "
      "confirm=true only when every word outside double quotes is one Tessaly sends unasked "
      "(selecting and addressing objects, Go+/Go-/Goto/Top/Pause/Off, values with At/Thru/Full, "
      "Clear, Label, Set of a plain property, Store that creates or merges). Any other word "
      "needs confirm=true: Delete, Copy, Assign, Oops, NewShow, Lua, /Overwrite, a shortcut "
      "Tessaly does not know, or such a command stored into a Command or KeyCmd property; the "
      "refusal names the word. Put names and property values in double quotes. Each command is "
      "one line without control characters.",
      {Param{ParamKind::kArray,
             "commands",
             {Description("Ordered grandMA3 command-line strings."), Required(),
              Items({{"type", "string"}}), MinItems(1)}},
       Param{ParamKind::kBoolean,
             "confirm",
             {Description("Must be true for a line with a word Tessaly does not send unasked "
                          "(the refusal names it). Only true confirms; a value other than true or "
                          "false is refused.")}}},
      [&w](const mcp::CallContext& c) -> ToolResult {
        // Read before the commands, so a confirm that is neither true nor false ends the call
        // instead of counting as a yes or a no.
        const StrictFlag confirm = argStrictFlag(c.arguments, "confirm");
        if (!confirm.problem.empty()) return invalidArguments(confirm.problem);
        // The one tool here that lets the caller's confirmation through to runWrite; the others
        // pass false, so a line of theirs that needs confirming cannot go out unasked. The whole
        // list goes in one call, which lets it be checked before the first line is sent.
        return runWrite(w, argStringList(c.arguments, "commands"), confirm.on);
      },
      true};
}

mcp::Tool selectTool(const Writer& w) {
  return {"ma3_select",
          "Select objects by typing a range. spec is raw MA3 range syntax, e.g. \"1 Thru 10 + 15 - "
          "5\".",
          {Param{ParamKind::kString,
                 "type",
                 {Description("Object collection to select from."), Required(),
                  Enum({"Fixture", "Channel", "Group"})}},
           Param{ParamKind::kString,
                 "spec",
                 {Description("Range, e.g. \"1 Thru 10 + 15\". No \";\" or double quotes."),
                  Required()}}},
          [&w](const mcp::CallContext& c) {
            // The type is checked here as well as declared as an enum, because SelectObjects takes
            // a checked collection and not a text. MakeCollection's result is also what the
            // handler reads for its error.
            auto type = commands::MakeCollection("type", argString(c.arguments, "type"));
            if (!type) return invalidArguments(type.error());
            // A range has to reach the console unquoted to work as syntax, so it is made a Bare
            // and not a Quoted.
            auto spec = commands::Bare::Make("spec", argString(c.arguments, "spec"));
            if (!spec) return invalidArguments(spec.error());
            return runWrite(w, commands::SelectObjects(*type, *spec), false);
          },
          true};
}

mcp::Tool clearTool(const Writer& w) {
  return {"ma3_clear",
          "Press Clear once (clears the current selection/values in the programmer).",
          {},
          [&w](const mcp::CallContext&) { return runWrite(w, commands::Clear(), false); },
          true};
}

// The selection and value of the dimmer and attribute tools, checked.
ToolResult setValue(const Writer& w, const json& args,
                    const std::optional<commands::Quoted>& attribute) {
  // The selection is checked before the value, so when both are bad the answer names the
  // selection. Both are checked before a line is built.
  auto selection = selectionArg(args);
  if (!selection) return invalidArguments(selection.error());
  auto value = commands::Bare::MakeValue("value", argValue(args, "value"));
  if (!value) return invalidArguments(value.error());
  // No attribute means the dimmer tool is calling. Value and selection go to the builder together,
  // so that they can form one command line: sent apart, a selection that failed would leave the
  // value to fall on whatever was selected before.
  if (!attribute) return runWrite(w, commands::SetDimmer(*value, *selection), false);
  return runWrite(w, commands::SetAttribute(*attribute, *value, *selection), false);
}

// Shares its argument handling with the attribute tool through setValue, and marks itself as the
// dimmer by passing nullopt.
mcp::Tool dimmerTool(const Writer& w) {
  return {"ma3_set_dimmer",
          "Set the dimmer of the current selection to a 0-100 value, or \"Full\"/\"Off\". "
          "Optionally pass a selection (e.g. \"Fixture 1 Thru 10\"): it goes out with the value "
          "as one command line, so a selection the console cannot resolve changes nothing.",
          {Param{ParamKind::kAny,
                 "value",
                 {Description("0-100, or Full/Off."), Required(), Types({"number", "string"})}},
           Param{ParamKind::kAny,
                 "selection",
                 {Description("Optional selection to apply first, e.g. \"Group 2\". No \";\" or "
                              "double quotes."),
                  Types({"string", "number"})}}},
          [&w](const mcp::CallContext& c) { return setValue(w, c.arguments, std::nullopt); },
          true};
}

mcp::Tool attributeTool(const Writer& w) {
  return {"ma3_set_attribute",
          "Set a named attribute (e.g. \"Pan\", \"Tilt\", \"Zoom\") of the current selection to a "
          "value. Optionally pass a selection: it goes out with the value as one command line, "
          "so a selection the console cannot resolve changes nothing.",
          {Param{ParamKind::kString,
                 "attribute",
                 {Description("Attribute name, e.g. \"Pan\"."), Required()}},
           Param{ParamKind::kAny,
                 "value",
                 {Description("Value, e.g. 45."), Required(), Types({"number", "string"})}},
           Param{ParamKind::kAny,
                 "selection",
                 {Description("Optional selection to apply first. No \";\" or double quotes."),
                  Types({"string", "number"})}}},
          [&w](const mcp::CallContext& c) {
            // The attribute name is checked before setValue looks at the rest, so a bad name is
            // reported ahead of a bad selection or value. It is made a Quoted, unlike the value,
            // because it is a name and not syntax.
            auto attribute =
                commands::Quoted::Make("attribute", argString(c.arguments, "attribute"));
            if (!attribute) return invalidArguments(attribute.error());
            return setValue(w, c.arguments, *attribute);
          },
          true};
}

// Builds the lines for the whole batch before sending any. If the third of three actions is
// refused, the first two have not moved an executor either, and the caller can correct the call
// and repeat it whole.
ToolResult playback(const Writer& w, const json& args) {
  std::vector<std::string> lines;
  const json& actions = argValue(args, "actions");
  for (size_t i = 0; i < actions.size(); ++i) {
    const json& item = actions[i];
    // The prefix tells the caller which item was refused: a bad executor in the second action is
    // reported as actions[1].executor, counting from 0.
    const std::string at = "actions[" + std::to_string(i) + "]";
    std::string action = getString(item, "action");
    auto executor = commands::ExecutorAddress::Make(at + ".executor", argValue(item, "executor"));
    if (!executor) return invalidArguments(executor.error());
    if (action == "go") {
      append(lines, commands::Go(*executor));
    } else if (action == "back") {
      append(lines, commands::Back(*executor));
    } else if (action == "off") {
      append(lines, commands::Off(*executor));
    } else {  // goto, the last value of the declared enum
      // A missing cue is caught before argFloat, whose fallback 0 would otherwise make it look
      // like a cue 0 that the caller never gave. The message repeats the executor as the caller
      // wrote it.
      if (argValue(item, "cue").is_null()) {
        return mcp::toolErr("action=goto for executor " + executor->Given() +
                            " requires a cue number.");
      }
      // Reads a float so that point cues survive: 2.5 stays 2.5 and is not cut to 2.
      auto cue = commands::CueNumber::Make(at + ".cue", argFloat(item, "cue", 0));
      if (!cue) return invalidArguments(cue.error());
      append(lines, commands::GotoCue(*executor, *cue));
    }
  }
  // The lines go out as one batch, in the order of the actions.
  return runWrite(w, lines, false);
}

mcp::Tool playbackTool(const Writer& w) {
  // The schema of one array item, written as plain JSON. The braces decide its shape: a list whose
  // elements are all pairs starting with a text becomes an object, while a list of bare texts such
  // as {"action", "executor"} stays an array. An enum value added here needs its own branch in
  // playback, where the last else takes whatever is left as goto.
  json item = {
      {"type", "object"},
      {"required", {"action", "executor"}},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"enum", {"go", "back", "off", "goto"}},
          {"description", "Playback action."}}},
        {"executor",
         {{"type", {"string", "number"}},
          {"description",
           "Executor: 201 (executor 201 of the current page) or \"2.201\" as a text (executor "
           "201 of page 2, sent as Page 2.201). Not \"Executor 2.1\", which the console reads "
           "as child 1 of executor 2."}}},
        {"cue",
         {{"type", "number"},
          {"exclusiveMinimum", 0},
          {"description",
           "Cue number — required when action=goto. Point cues keep their fraction (2.5)."}}}}}};
  return {
      "ma3_playback",
      "Drive one or more executors: go (Go+), back (Go-), off (release), or goto a specific "
      "cue. Pass multiple actions to batch control several executors in one call.",
      {Param{ParamKind::kArray,
             "actions",
             {Description("One or more playback actions."), Required(), MinItems(1), Items(item)}}},
      [&w](const mcp::CallContext& c) { return playback(w, c.arguments); },
      true};
}

mcp::Tool faderTool(const Writer& w) {
  json item = {{"type", "object"},
               {"required", {"executor", "value"}},
               {"properties",
                {{"executor",
                  {{"type", {"string", "number"}},
                   {"description",
                    "Executor: 201 (current page) or \"2.201\" as a text (executor 201 of page "
                    "2)."}}},
                 {"value", {{"type", "number"}, {"description", "0-100 fader level."}}}}}};
  return {"ma3_set_fader",
          "Set one or more executor master faders to a 0-100 value. Pass multiple items to batch.",
          {Param{ParamKind::kArray,
                 "items",
                 {Description("One or more fader assignments."), Required(), MinItems(1),
                  Items(item)}}},
          [&w](const mcp::CallContext& c) {
            // Collects first and sends once, as playback does: two items give the first fader's
            // lines and then the second's, and a refused executor in either means that neither
            // fader moves.
            std::vector<std::string> lines;
            const json& items = argValue(c.arguments, "items");
            for (size_t i = 0; i < items.size(); ++i) {
              auto executor = commands::ExecutorAddress::Make(
                  "items[" + std::to_string(i) + "].executor", argValue(items[i], "executor"));
              if (!executor) return invalidArguments(executor.error());
              append(lines, commands::SetFader(*executor, argFloat(items[i], "value", 0)));
            }
            return runWrite(w, lines, false);
          },
          true};
}

}  // namespace

// One shared instance, built on first use and returned by reference; AddWriteTool copies it into
// the parameters of each tool, so they describe preview in the same words.
const Param& PreviewParam() {
  static const Param preview{
      ParamKind::kBoolean,
      "preview",
      {Description("true: answer with the exact command lines this call would send and whether "
                   "each may be sent (the guard's verdict, read-only mode), sending nothing and "
                   "asking the console nothing. Default false.")}};
  return preview;
}

// Gives a write tool its preview argument without the tool's own code knowing of it. make runs
// twice, and both handlers check and build lines by the same code, so a preview cannot drift from
// what a real call would send. For this to hold, make must do its writing through the Writer it is
// given.
void AddWriteTool(mcp::Server& s, std::string title, mcp::ToolHints hints, const Writer& w,
                  const std::function<mcp::Tool(const Writer&)>& make) {
  // The handlers made by make keep only a reference to their Writer, and this one would end with
  // the function. The shared pointer is captured by the new handler below, which keeps the
  // previewing Writer alive as long as the handler or a copy of it exists.
  auto previewing = std::make_shared<Writer>(w.Previewing());
  mcp::Tool tool = make(w);
  tool.params.push_back(PreviewParam());
  // The original handler is moved out into the lambda before the lambda takes its place in the
  // tool. Of the second tool only the handler is kept; its title, texts and parameters are
  // dropped.
  tool.handler = [send = std::move(tool.handler), preview = make(*previewing).handler,
                  previewing](const mcp::CallContext& c) {
    // The flag is strict because a misread one would send: a preview that is not a proper true or
    // false is refused, and neither handler runs. An absent or false flag leads to a real send.
    const StrictFlag flag = argStrictFlag(c.arguments, "preview");
    if (!flag.problem.empty()) return invalidArguments(flag.problem);
    return flag.on ? preview(c) : send(c);
  };
  AddTool(s, std::move(title), hints, std::move(tool));
}

// The hints describe what repeating a call does. Setting the dimmer to 50 twice leaves it at 50,
// so that is idempotent; Go+ twice moves on by two cues, so driving executors is not. Only the raw
// command tool is marked destructive, as it can carry lines such as Delete once confirmed.
void RegisterWriteTools(mcp::Server& s, const Writer& w) {
  AddWriteTool(s, "Run console command lines",
               mcp::ToolHints{.destructive = true, .idempotent = false}, w, cmdTool);
  AddWriteTool(s, "Select objects", mcp::ToolHints{.destructive = false, .idempotent = true}, w,
               selectTool);
  AddWriteTool(s, "Press Clear", mcp::ToolHints{.destructive = false, .idempotent = false}, w,
               clearTool);
  AddWriteTool(s, "Set the dimmer", mcp::ToolHints{.destructive = false, .idempotent = true}, w,
               dimmerTool);
  AddWriteTool(s, "Set an attribute", mcp::ToolHints{.destructive = false, .idempotent = true}, w,
               attributeTool);
  AddWriteTool(s, "Drive executors", mcp::ToolHints{.destructive = false, .idempotent = false}, w,
               playbackTool);
  AddWriteTool(s, "Set executor faders", mcp::ToolHints{.destructive = false, .idempotent = true},
               w, faderTool);
}

}  // namespace tessaly::server
