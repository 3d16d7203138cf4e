/*
 * Turns the arguments of the macro and cue writing tools into console command lines and hands them
 * to runWriteVerify, with an optional query that reads the result back. A handler first judges the
 * confirm flag, then passes names, commands, cue numbers and settings through Make functions, and
 * a failure there ends the call before anything is sent. Storing a cue in mode new adds a question
 * to the console between those checks and the write. The registration at the end pairs the
 * handlers with their schemas; handlers keep the Writer by reference, so it must outlive the
 * registered tools.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/text.h"
#include "server/args.h"
#include "server/format.h"
#include "server/tools.h"

namespace tessaly::server {

using mcp::Description;
using mcp::Enum;
using mcp::ExclusiveMinimum;
using mcp::Items;
using mcp::Minimum;
using mcp::MinItems;
using mcp::Param;
using mcp::ParamKind;
using mcp::Required;
using mcp::Types;
using nlohmann::json;

// Built on the first call and shared by the tools from then on, so the returned reference stays
// valid for the life of the program. The default named in the text must match the true that
// macroReadBack and cueReadBack pass to argBool.
const Param& VerifyParam() {
  static const Param verify{
      ParamKind::kBoolean,
      "verify",
      {Description("Read the result back from the console and include it in the result (default "
                   "true). Set false to skip the extra round-trip when you don't need "
                   "confirmation.")}};
  return verify;
}

// Used by the three tools that can leave a command line stored on the console; ma3_store_cue
// declares its own confirm, because there the flag is about overwriting. The handlers read it with
// argStrictFlag rather than argBool, which lets them refuse a malformed value instead of taking it
// for false.
const Param& ConfirmStoredParam() {
  static const Param confirm{
      ParamKind::kBoolean,
      "confirm",
      {Description("Must be true when a command line stored here holds a word Tessaly does not "
                   "send unasked (Delete, Copy, Oops, /Overwrite, …): it runs later, without "
                   "asking. Only true confirms; a value other than true or false is refused.")}};
  return confirm;
}

namespace {

// The read-back of a macro whose lines first..last were written with the given commands (as sent,
// before the console's quoting), which the read-back must show.
std::optional<readBack> macroReadBack(const json& args, int64_t macro, int64_t first, int64_t last,
                                      const std::vector<commands::StoredCommand>& sent) {
  if (!argBool(args, "verify", true)) return std::nullopt;
  // The range is inclusive at both ends, so a single line has first equal to last. Designated
  // initializers must follow the order in which readBack declares its fields.
  readBack rb{.query = "inspect_macro", .args = {macro}, .firstLine = first, .lastLine = last};
  for (const commands::StoredCommand& c : sent) rb.commands.push_back(c.Held());
  return rb;
}

// Builds the query that shows the given cues after a write, with the sequence as first argument
// and the cue numbers behind it. Sequence 3 with cues 1, 2.5, 1 gives the arguments 3, 1, 2.5.
// Sequence 0 means the caller named none or several, and then there is no number to ask about, so
// the write goes without a read-back.
std::optional<readBack> cueReadBack(int64_t seq, const std::vector<double>& cues,
                                    const json& args) {
  if (!argBool(args, "verify", true) || seq <= 0 || cues.empty()) return std::nullopt;
  readBack rb{.query = "inspect_cues", .args = {seq}};
  std::vector<double> seen;
  for (double cue : cues) {
    // A linear search keeps the cues in the order of their first appearance, which a sorted set
    // would lose. Exact comparison of doubles is enough here, since it only has to catch the same
    // cue number given twice.
    if (std::find(seen.begin(), seen.end(), cue) != seen.end()) continue;
    seen.push_back(cue);
    rb.args.push_back(cue);
  }
  return rb;
}

// When every item names the same sequence (an absent one counting as 0), that number; else 0.
int64_t sharedSequence(const json& items) {
  // front() on an empty array is undefined, so this test must come first. The 0 it returns makes
  // cueReadBack skip the read-back.
  if (items.empty()) return 0;
  int64_t seq = argInt(items.front(), "sequence", 0);
  // Items for sequences 3 and 3 give 3; items for 3 and 4, or for 3 and no sequence, give 0.
  for (const json& item : items) {
    if (argInt(item, "sequence", 0) != seq) return 0;
  }
  return seq;
}

// A macro line's wait: none when absent.
core::Result<std::optional<commands::QuotedValue>> waitArg(std::string_view name,
                                                           const json& wait) {
  // An absent wait is a success that holds an empty optional, which callers can tell apart from a
  // wait that failed its check. An empty string is not null and therefore goes through Make.
  if (wait.is_null()) return std::optional<commands::QuotedValue>();
  core::Result<commands::QuotedValue> checked = commands::QuotedValue::Make(name, wait);
  if (!checked) return core::Fail(checked.error());
  return std::optional<commands::QuotedValue>(std::move(*checked));
}

// Checks the whole list before it builds a command, so a bad third line means that the first two
// are not written either. The macro number is taken as it comes, with the schema's minimum of 1 as
// its stated range.
mcp::ToolResult editMacro(const Writer& w, const json& args) {
  const StrictFlag confirm = argStrictFlag(args, "confirm");
  if (!confirm.problem.empty()) return invalidArguments(confirm.problem);
  int64_t macro = argInt(args, "macro", 0);
  auto name = commands::Name::Make("name", argString(args, "name"));
  if (!name) return invalidArguments(name.error());
  bool createLines = argBool(args, "createLines", true);
  std::vector<commands::MacroLine> lines;
  // A null value has size 0 in this JSON library, so without lines the loop is skipped and
  // BuildMacro gets an empty list, the case of just creating or labelling a macro.
  const json& list = argValue(args, "lines");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = "lines[" + std::to_string(i) + "]";
    const json& e = list[i];
    auto command = commands::StoredCommand::Make(at + ".command", argString(e, "command"));
    if (!command) return invalidArguments(command.error());
    auto wait = waitArg(at + ".wait", argValue(e, "wait"));
    if (!wait) return invalidArguments(wait.error());
    lines.push_back({std::move(*command), std::move(*wait)});
  }
  // Copies the commands because BuildMacro still needs lines intact. Waits are left out, so the
  // read-back carries no expected value for them.
  std::vector<commands::StoredCommand> sent;
  for (const commands::MacroLine& l : lines) sent.push_back(l.Command);
  return runWriteVerify(w, commands::BuildMacro(macro, lines, *name, createLines), confirm.on,
                        macroReadBack(args, macro, 1, static_cast<int64_t>(lines.size()), sent));
}

// Writes one line by its number, using the same checks as editMacro for the command and the wait.
// Both are checked before the first command string is built, so a bad wait also keeps the new
// command text from being sent.
mcp::ToolResult setMacroLine(const Writer& w, const json& args) {
  const StrictFlag confirm = argStrictFlag(args, "confirm");
  if (!confirm.problem.empty()) return invalidArguments(confirm.problem);
  int64_t macro = argInt(args, "macro", 0);
  int64_t line = argInt(args, "line", 0);
  auto command = commands::StoredCommand::Make("command", argString(args, "command"));
  if (!command) return invalidArguments(command.error());
  auto wait = waitArg("wait", argValue(args, "wait"));
  if (!wait) return invalidArguments(wait.error());
  std::vector<std::string> cmds = commands::SetMacroLineCommand(macro, line, *command);
  // The first star opens the Result, giving an optional that is tested here; the second star below
  // opens that optional. Without a wait no wait command is added, and the command text is sent
  // alone.
  if (*wait) {
    for (auto& l : commands::SetMacroLineWait(macro, line, **wait)) cmds.push_back(std::move(l));
  }
  return runWriteVerify(w, cmds, confirm.on, macroReadBack(args, macro, line, line, {*command}));
}

// Modes merge and overwrite go straight to the write. Mode new passes through four gates in turn:
// a named sequence, preview, writeRefusal, and the console's answer that the cue is missing. Their
// order decides which message the caller sees and whether the console is asked at all.
mcp::ToolResult storeCue(const Writer& w, const json& args) {
  const StrictFlag confirm = argStrictFlag(args, "confirm");
  if (!confirm.problem.empty()) return invalidArguments(confirm.problem);
  auto cue = commands::CueNumber::Make("cue", argFloat(args, "cue", 0));
  if (!cue) return invalidArguments(cue.error());
  int64_t seq = argInt(args, "sequence", 0);
  auto name = commands::Name::Make("name", argString(args, "name"));
  if (!name) return invalidArguments(name.error());
  // An omitted mode counts as new, the path that checks for an existing cue, so a caller has to
  // name merge or overwrite to reach one.
  const commands::StoreMode mode = commands::StoreModeOf(argString(args, "mode", "new"));
  std::vector<std::string> lines = commands::StoreCue(*cue, seq, *name, mode);
  // Built before the paths split, since the direct write, the preview and the checked write all
  // take it. It is empty when no sequence was given, which merge and overwrite allow.
  std::optional<readBack> after = cueReadBack(seq, {cue->Value()}, args);
  if (mode != commands::StoreMode::kNew) return runWriteVerify(w, lines, confirm.on, after);
  // Mode new stores only into a cue the console does not hold, so it asks first.
  if (seq <= 0) {
    return mcp::toolErr(
        "Not stored (nothing sent): mode new first checks that the cue does not exist yet, and "
        "Tessaly can ask the console only about a named sequence. Pass sequence "
        "(ma3_list_sequences lists them), or use mode merge (adds to an existing cue) or "
        "overwrite (with confirm=true).");
  }
  const std::string target = "Sequence " + std::to_string(seq) + " Cue " + cue->Text();
  // The same query as the later read-back, but run before the write. The cue goes in as a number
  // here, while messages use its text form, as in Sequence 3 Cue 2.5.
  const readBack exists{.query = "inspect_cues", .args = {seq, cue->Value()}};
  // A preview returns before w.ask and puts the question into words instead, so the existence of
  // the cue stays open in its result.
  if (w.preview()) {
    return previewWrite(w, lines, confirm.on, after,
                        "Before sending, it would ask the console whether " + target +
                            " exists (plugin query inspect_cues " + std::to_string(seq) + " " +
                            cue->Text() + ") and send nothing if it does.");
  }
  // Settles refusals that depend only on the writer, the lines and the flag, so that a call which
  // would be turned down anyway costs no round-trip to the console.
  if (auto refusal = writeRefusal(w, lines, confirm.on)) return *refusal;
  core::Result<json> data = w.ask(exists.query, exists.args);
  // The answer has three outcomes. A non-empty list lets the write go ahead, a plain cue entry
  // means the cue exists, and anything else counts as unknown and stops the store. Doubt must
  // never lead to the write, because mode new promises not to change an existing cue.
  const std::vector<std::string> missing = missingObjects(exists, data);
  if (missing.empty()) {
    // The conditional yields a temporary json, whether the query succeeded or not, and binding it
    // to a const reference keeps it alive to the end of the block.
    const json& cues = data ? argValue(*data, "cues") : json();
    // One cue was asked for, so proof that it exists is exactly one entry without an error.
    // Another count, or an entry with an error, falls through to the message for an unknown state.
    if (cues.is_array() && cues.size() == 1 && argValue(cues[0], "error").is_null()) {
      return mcp::toolErr("Not stored (no write was sent): " + target +
                          " already exists, and mode new never changes an existing cue. Use "
                          "mode merge to add the programmer's values to it, or mode overwrite "
                          "with confirm=true to replace it (ask the user first).");
    }
    // data.error() is read only in the branch where data holds no value; a success that lacks a
    // usable cue entry shows the raw answer instead.
    return mcp::toolErr(
        "Not stored (no write was sent): mode new stores only into a cue that does not "
        "exist, and Tessaly could not learn from the console whether " +
        target + " exists: " +
        (data ? "its answer did not list the cue (" + formatData(*data) + ")"
              : data.error().Message()));
  }
  return runWriteVerify(w, lines, confirm.on, after);
}

// Gathers the commands for the whole batch and sends them in one write, so an invalid item stops
// the valid ones before it as well. One confirm flag covers the batch.
mcp::ToolResult setCueProperty(const Writer& w, const json& args) {
  const StrictFlag confirm = argStrictFlag(args, "confirm");
  if (!confirm.problem.empty()) return invalidArguments(confirm.problem);
  const json& items = argValue(args, "items");
  std::vector<std::string> lines;
  std::vector<double> cues;
  for (size_t i = 0; i < items.size(); ++i) {
    const json& item = items[i];
    const std::string at = "items[" + std::to_string(i) + "]";
    auto cue = commands::CueNumber::Make(at + ".cue", argFloat(item, "cue", 0));
    if (!cue) return invalidArguments(cue.error());
    // Property and value are checked together, with a label for each, so an error can point at
    // either one, such as items[1].value.
    auto setting = commands::PropertySetting::Make(at + ".property", argString(item, "property"),
                                                   at + ".value", argValue(item, "value"));
    if (!setting) return invalidArguments(setting.error());
    // A missing sequence is passed on as 0, which the schema describes as the selected sequence.
    for (auto& l : commands::SetCueProperty(*cue, *setting, argInt(item, "sequence", 0))) {
      lines.push_back(std::move(l));
    }
    // A cue appears once per item here. Setting Name and CueFade on cue 2 gives 2, 2, which
    // cueReadBack reduces to one query argument.
    cues.push_back(cue->Value());
  }
  // inspect_cues takes one sequence per query, so a batch over several sequences is written
  // without a read-back even when verify is true.
  return runWriteVerify(w, lines, confirm.on, cueReadBack(sharedSequence(items), cues, args));
}

}  // namespace

// The factories take a Writer parameter that hides the outer one, and the handlers refer to the
// Writer that AddWriteTool passes in. A tool must therefore not be called after that Writer is
// gone.
void RegisterMacroCueTools(mcp::Server& s, const Writer& w) {
  // The JSON library makes a braced list an object only when each element is itself a pair
  // starting with a string. That is why {"number", "string"} stays an array of types, while the
  // lists around it become objects.
  json macroLine = {
      {"type", "object"},
      {"required", {"command"}},
      {"properties",
       {{"command",
         {{"type", "string"},
          {"description",
           "Command-line text for this macro line. One line; its quotes are stored as single "
           "quotes (\"Label Group 1 'Front'\"), so use one kind only, in pairs."}}},
        {"wait",
         {{"type", {"number", "string"}}, {"description", "e.g. 2, \"Go\", \"Follow\"."}}}}}};
  // Not idempotent, because createLines is true by default and a repeated call asks for new lines
  // again. The factory captures macroLine by value, so it does not depend on this function's
  // local.
  AddWriteTool(
      s, "Edit a macro", mcp::ToolHints{.destructive = true, .idempotent = false}, w,
      [macroLine](const Writer& w) -> mcp::Tool {
        return {
            "ma3_edit_macro",
            "Create the macro (if needed) and write its command lines in order. Each line gets a "
            "Command and optional Wait (e.g. number, \"Go\", \"Follow\"). Set createLines=false if "
            "the lines already exist and you only want to overwrite their Command/Wait. Omit lines "
            "to just create/label an empty macro. A destructive line command needs confirm=true.",
            {Param{ParamKind::kInteger,
                   "macro",
                   {Required(), Minimum(1), Description("Macro pool number.")}},
             Param{ParamKind::kString,
                   "name",
                   {Description(
                       "Optional macro name, without any of \\ \" $ & * ? , . ; ^ { | } ~ '.")}},
             Param{ParamKind::kArray,
                   "lines",
                   {Items(macroLine), Description("Ordered macro lines.")}},
             Param{
                 ParamKind::kBoolean,
                 "createLines",
                 {Description("Insert new lines first (default true). False = edit existing lines "
                              "only.")}},
             ConfirmStoredParam(), VerifyParam()},
            [&w](const mcp::CallContext& c) { return editMacro(w, c.arguments); },
            true};
      });
  // Idempotent, because the line is named by number and a repeated call writes the same text to
  // the same place.
  AddWriteTool(
      s, "Set a macro line", mcp::ToolHints{.destructive = true, .idempotent = true}, w,
      [](const Writer& w) -> mcp::Tool {
        return {
            "ma3_set_macro_line",
            "Set the Command (and optional Wait) of a single existing macro line. Fully reliable "
            "for editing existing lines. A destructive command needs confirm=true.",
            {Param{ParamKind::kInteger,
                   "macro",
                   {Required(), Minimum(1), Description("Macro pool number.")}},
             Param{
                 ParamKind::kInteger,
                 "line",
                 {Required(), Minimum(1), Description("Line number within the macro (1-based).")}},
             Param{ParamKind::kString,
                   "command",
                   {Required(), Description("New command-line text for the line. One line; its "
                                            "quotes are stored as single quotes, so use one kind "
                                            "only, in pairs; an empty text clears the line.")}},
             Param{ParamKind::kAny,
                   "wait",
                   {Description("Optional wait, e.g. \"Go\"."), Types({"number", "string"})}},
             ConfirmStoredParam(), VerifyParam()},
            [&w](const mcp::CallContext& c) { return setMacroLine(w, c.arguments); },
            true};
      });
  // The need for a sequence in mode new is enforced in storeCue, since marking the parameter as
  // required would bind merge and overwrite too. Not idempotent: once a mode new call has stored
  // its cue, the same call again is refused.
  AddWriteTool(
      s, "Store a cue", mcp::ToolHints{.destructive = true, .idempotent = false}, w,
      [](const Writer& w) -> mcp::Tool {
        return {
            "ma3_store_cue",
            "Store the programmer into a cue. mode: new (fresh cue; needs sequence: Tessaly first "
            "asks the console and refuses, sending nothing, when the cue exists), merge (merge "
            "into "
            "existing), overwrite (replace content — destructive, needs confirm=true). Optionally "
            "target a sequence and/or name the cue.",
            {Param{ParamKind::kNumber,
                   "cue",
                   {Required(), ExclusiveMinimum(0),
                    Description("Cue number from 0.001 to 9999.999; point cues keep their "
                                "fraction (2.5), at most three decimals.")}},
             Param{ParamKind::kInteger,
                   "sequence",
                   {Minimum(1), Description("Target sequence (default: selected; required for mode "
                                            "new).")}},
             Param{ParamKind::kString,
                   "name",
                   {Description(
                       "Optional cue name, without any of \\ \" $ & * ? , . ; ^ { | } ~ '.")}},
             Param{ParamKind::kString,
                   "mode",
                   {Enum({"new", "merge", "overwrite"}), Description("Default: new.")}},
             Param{ParamKind::kBoolean,
                   "confirm",
                   {Description("Required true when mode=overwrite. Only true confirms; a value "
                                "other than true or false is refused.")}},
             VerifyParam()},
            [&w](const mcp::CallContext& c) { return storeCue(w, c.arguments); },
            true};
      });
  // The value may have one of three types because the property decides what fits; setCueProperty
  // leaves that decision to PropertySetting::Make, which sees both.
  json cueItem = {
      {"type", "object"},
      {"required", {"cue", "property", "value"}},
      {"properties",
       {{"cue",
         {{"type", "number"},
          {"exclusiveMinimum", 0},
          {"description", "Cue number; point cues keep their fraction (2.5)."}}},
        {"property", {{"type", "string"}, {"description", "Property name, e.g. \"TrigType\"."}}},
        {"value",
         {{"type", {"string", "number", "boolean"}},
          {"description",
           "Property value. Text: one line, double quotes only in pairs; a Command's quotes are "
           "stored as single quotes (one kind only); a Name without any of \\ \" $ & * ? , . ; ^ "
           "{ | } ~ '."}}},
        {"sequence",
         {{"type", "integer"},
          {"minimum", 1},
          {"description", "Target sequence (default: selected)."}}}}}};
  // Idempotent, because the items assign fixed values. At least one item is required, as an empty
  // batch would produce no commands.
  AddWriteTool(
      s, "Set a cue property", mcp::ToolHints{.destructive = true, .idempotent = true}, w,
      [cueItem](const Writer& w) -> mcp::Tool {
        return {
            "ma3_set_cue_property",
            "Set properties on one or more cues. Common properties: \"Name\", \"TrigType\" "
            "(\"Go\"/\"Time\"/\"Follow\"/\"Sound\"), \"TrigTime\", \"CueFade\", \"CueDelay\", and "
            "\"Command\" — the command line that fires when the cue executes (e.g. \"Go+ Executor "
            "5\"; the sequence needs \"Command Enable\" on for it to run; a destructive one needs "
            "confirm=true). Pass multiple items to batch-set properties across several cues in one "
            "call.",
            {Param{ParamKind::kArray,
                   "items",
                   {Required(), MinItems(1), Items(cueItem),
                    Description("One or more cue property assignments.")}},
             ConfirmStoredParam(), VerifyParam()},
            [&w](const mcp::CallContext& c) { return setCueProperty(w, c.arguments); },
            true};
      });
}

}  // namespace tessaly::server
