#include <algorithm>
#include <cmath>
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
using mcp::Minimum;
using mcp::MinItems;
using mcp::Param;
using mcp::ParamKind;
using mcp::Required;
using nlohmann::json;

const Param& VerifyParam() {
  static const Param verify{
      ParamKind::Boolean,
      "verify",
      {Description("Read the result back from the console and include it in the result (default "
                   "true). Set false to skip the extra round-trip when you don't need "
                   "confirmation.")}};
  return verify;
}

namespace {

std::optional<readBack> macroReadBack(const json& args, int64_t macro) {
  if (!argBool(args, "verify", true)) return std::nullopt;
  return readBack{"inspect_macro", {macro}};
}

std::optional<readBack> cueReadBack(int64_t seq, const std::vector<int64_t>& cues, const json& args) {
  if (!argBool(args, "verify", true) || seq <= 0 || cues.empty()) return std::nullopt;
  readBack rb{"inspect_cues", {seq}};
  std::vector<int64_t> seen;
  for (int64_t cue : cues) {
    if (std::find(seen.begin(), seen.end(), cue) != seen.end()) continue;
    seen.push_back(cue);
    rb.args.push_back(cue);
  }
  return rb;
}

std::vector<json> cueItems(const json& args) {
  std::vector<json> items;
  const json& list = argValue(args, "items");
  if (!list.is_array()) return items;
  for (const json& e : list) {
    if (e.is_object()) items.push_back(e);
  }
  return items;
}

int64_t sharedSequence(const std::vector<json>& items) {
  if (items.empty()) return 0;
  int64_t seq = getInt(items.front(), "sequence");
  for (const json& item : items) {
    if (getInt(item, "sequence") != seq) return 0;
  }
  return seq;
}

mcp::ToolResult editMacro(const Writer& w, const json& args) {
  int64_t macro = argInt(args, "macro", 0);
  std::string name = argString(args, "name");
  const json& create = argValue(args, "createLines");
  bool createLines = create.is_boolean() ? create.get<bool>() : true;
  std::vector<commands::MacroLine> lines;
  const json& list = argValue(args, "lines");
  if (list.is_array()) {
    for (const json& e : list) {
      if (!e.is_object()) continue;
      const json& wait = argValue(e, "wait");
      lines.push_back({getString(e, "command"), wait.is_null() ? std::nullopt : std::optional<json>(wait)});
    }
  }
  return runWriteVerify(w, commands::BuildMacro(macro, lines, name, createLines), false,
                        macroReadBack(args, macro));
}

mcp::ToolResult setMacroLine(const Writer& w, const json& args) {
  int64_t macro = argInt(args, "macro", 0);
  int64_t line = argInt(args, "line", 0);
  std::vector<std::string> cmds =
      commands::SetMacroLineCommand(macro, line, argString(args, "command"));
  const json& wait = argValue(args, "wait");
  if (!wait.is_null()) {
    for (auto& l : commands::SetMacroLineWait(macro, line, wait)) cmds.push_back(std::move(l));
  }
  return runWriteVerify(w, cmds, false, macroReadBack(args, macro));
}

mcp::ToolResult storeCue(const Writer& w, const json& args) {
  double cueNumber = argFloat(args, "cue", 0);
  int64_t cue = std::isfinite(cueNumber) ? static_cast<int64_t>(std::trunc(std::clamp(cueNumber, -9.2e18, 9.2e18))) : 0;
  int64_t seq = argInt(args, "sequence", 0);
  std::string name = argString(args, "name");
  std::string mode = argString(args, "mode", "new");
  bool confirm = argBool(args, "confirm", false);
  return runWriteVerify(w, commands::StoreCue(cue, seq, name, mode), confirm,
                        cueReadBack(seq, {cue}, args));
}

mcp::ToolResult setCueProperty(const Writer& w, const json& args) {
  std::vector<json> items = cueItems(args);
  std::vector<std::string> lines;
  std::vector<int64_t> cues;
  for (const json& item : items) {
    int64_t cue = getInt(item, "cue");
    for (auto& l : commands::SetCueProperty(cue, getString(item, "property"), argValue(item, "value"),
                                            getInt(item, "sequence"))) {
      lines.push_back(std::move(l));
    }
    cues.push_back(cue);
  }
  return runWriteVerify(w, lines, false, cueReadBack(sharedSequence(items), cues, args));
}

}  // namespace

void RegisterMacroCueTools(mcp::Server& s, const Writer& w) {
  json macroLine = {
      {"type", "object"},
      {"required", {"command"}},
      {"properties",
       {{"command", {{"type", "string"}, {"description", "Command-line text for this macro line."}}},
        {"wait", {{"description", "e.g. 2, \"Go\", \"Follow\"."}}}}}};
  s.AddTool({"ma3_edit_macro",
             "Create the macro (if needed) and write its command lines in order. Each line gets a "
             "Command and optional Wait (e.g. number, \"Go\", \"Follow\"). Set createLines=false if "
             "the lines already exist and you only want to overwrite their Command/Wait. Omit lines "
             "to just create/label an empty macro.",
             {Param{ParamKind::Integer, "macro", {Required(), Minimum(1), Description("Macro pool number.")}},
              Param{ParamKind::String, "name", {Description("Optional macro name.")}},
              Param{ParamKind::Array, "lines", {Items(macroLine), Description("Ordered macro lines.")}},
              Param{ParamKind::Boolean,
                    "createLines",
                    {Description("Insert new lines first (default true). False = edit existing lines "
                                 "only.")}},
              VerifyParam()},
             [&w](const mcp::CallContext& c) { return editMacro(w, c.arguments); }});
  s.AddTool({"ma3_set_macro_line",
             "Set the Command (and optional Wait) of a single existing macro line. Fully reliable "
             "for editing existing lines.",
             {Param{ParamKind::Integer, "macro", {Required(), Minimum(1), Description("Macro pool number.")}},
              Param{ParamKind::Integer,
                    "line",
                    {Required(), Minimum(1), Description("Line number within the macro (1-based).")}},
              Param{ParamKind::String, "command", {Required(), Description("New command-line text for the line.")}},
              Param{ParamKind::Any, "wait", {Description("Optional wait, e.g. \"Go\".")}},
              VerifyParam()},
             [&w](const mcp::CallContext& c) { return setMacroLine(w, c.arguments); }});
  s.AddTool({"ma3_store_cue",
             "Store the programmer into a cue. mode: new (fresh cue), merge (merge into existing), "
             "overwrite (replace content — destructive, needs confirm=true). Optionally target a "
             "sequence and/or name the cue.",
             {Param{ParamKind::Number, "cue", {Required(), Description("Cue number.")}},
              Param{ParamKind::Integer, "sequence", {Minimum(1), Description("Target sequence (default: selected).")}},
              Param{ParamKind::String, "name", {Description("Optional cue name.")}},
              Param{ParamKind::String,
                    "mode",
                    {Enum({"new", "merge", "overwrite"}), Description("Default: new.")}},
              Param{ParamKind::Boolean, "confirm", {Description("Required true when mode=overwrite.")}},
              VerifyParam()},
             [&w](const mcp::CallContext& c) { return storeCue(w, c.arguments); }});
  json cueItem = {
      {"type", "object"},
      {"required", {"cue", "property", "value"}},
      {"properties",
       {{"cue", {{"type", "number"}, {"description", "Cue number."}}},
        {"property", {{"type", "string"}, {"description", "Property name, e.g. \"TrigType\"."}}},
        {"value", {{"description", "Property value."}}},
        {"sequence", {{"type", "number"}, {"description", "Target sequence (default: selected)."}}}}}};
  s.AddTool({"ma3_set_cue_property",
             "Set properties on one or more cues. Common properties: \"Name\", \"TrigType\" "
             "(\"Go\"/\"Time\"/\"Follow\"/\"Sound\"), \"TrigTime\", \"CueFade\", \"CueDelay\", and "
             "\"Command\" — the command line that fires when the cue executes (e.g. \"Go+ Executor "
             "5\"; the sequence needs \"Command Enable\" on for it to run). Pass multiple items to "
             "batch-set properties across several cues in one call.",
             {Param{ParamKind::Array,
                    "items",
                    {Required(), MinItems(1), Items(cueItem),
                     Description("One or more cue property assignments.")}},
              VerifyParam()},
             [&w](const mcp::CallContext& c) { return setCueProperty(w, c.arguments); }});
}

}  // namespace tessaly::server
