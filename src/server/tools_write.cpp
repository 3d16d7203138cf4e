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
using nlohmann::json;

namespace {

void append(std::vector<std::string>& to, std::vector<std::string> lines) {
  for (auto& l : lines) to.push_back(std::move(l));
}

mcp::Tool cmdTool(const Writer& w) {
  return {"ma3_cmd",
          "ESCAPE HATCH — raw command line, for operations no other tool covers. Prefer the named "
          "tool when one exists: it validates the arguments and reads the result back. The batch "
          "is validated first: if any command is destructive and confirm is not true, nothing is "
          "sent.",
          {Param{ParamKind::Array,
                 "commands",
                 {Description("Ordered grandMA3 command-line strings."), Required(),
                  Items({{"type", "string"}}), MinItems(1)}},
           Param{ParamKind::Boolean,
                 "confirm",
                 {Description("Must be true for destructive commands (Delete/Remove/Overwrite).")}}},
          [&w](const mcp::CallContext& c) -> ToolResult {
            std::vector<std::string> commands = argStringList(c.arguments, "commands");
            bool confirm = argBool(c.arguments, "confirm", false);
            if (commands.empty()) return mcp::toolErr("commands must be a non-empty array of strings");
            return runWrite(w, commands, confirm);
          }};
}

mcp::Tool selectTool(const Writer& w) {
  return {"ma3_select",
          "Select objects by typing a range. spec is raw MA3 range syntax, e.g. \"1 Thru 10 + 15 - "
          "5\".",
          {Param{ParamKind::String,
                 "type",
                 {Description("Object collection to select from."), Required(),
                  Enum({"Fixture", "Channel", "Group"})}},
           Param{ParamKind::String,
                 "spec",
                 {Description("Range, e.g. \"1 Thru 10 + 15\"."), Required()}}},
          [&w](const mcp::CallContext& c) {
            std::string type = argString(c.arguments, "type", "Fixture");
            std::string spec = argString(c.arguments, "spec");
            return runWrite(w, commands::SelectObjects(type, spec), false);
          }};
}

mcp::Tool clearTool(const Writer& w) {
  return {"ma3_clear",
          "Press Clear once (clears the current selection/values in the programmer).",
          {},
          [&w](const mcp::CallContext&) { return runWrite(w, commands::Clear(), false); }};
}

mcp::Tool dimmerTool(const Writer& w) {
  return {"ma3_set_dimmer",
          "Set the dimmer of the current selection to a 0-100 value, or \"Full\"/\"Off\". "
          "Optionally pass a selection (e.g. \"Fixture 1 Thru 10\") to select first.",
          {Param{ParamKind::Any, "value", {Description("0-100, or Full/Off."), Required()}},
           Param{ParamKind::String,
                 "selection",
                 {Description("Optional selection to apply first, e.g. \"Group 2\".")}}},
          [&w](const mcp::CallContext& c) {
            const json& value = argValue(c.arguments, "value");
            std::string selection = getString(c.arguments, "selection");
            return runWrite(w, commands::SetDimmer(value, selection), false);
          }};
}

mcp::Tool attributeTool(const Writer& w) {
  return {"ma3_set_attribute",
          "Set a named attribute (e.g. \"Pan\", \"Tilt\", \"Zoom\") of the current selection to a "
          "value. Optionally pass a selection to select first.",
          {Param{ParamKind::String,
                 "attribute",
                 {Description("Attribute name, e.g. \"Pan\"."), Required()}},
           Param{ParamKind::Any, "value", {Description("Value, e.g. 45."), Required()}},
           Param{ParamKind::String,
                 "selection",
                 {Description("Optional selection to apply first.")}}},
          [&w](const mcp::CallContext& c) {
            std::string attribute = getString(c.arguments, "attribute");
            const json& value = argValue(c.arguments, "value");
            std::string selection = getString(c.arguments, "selection");
            return runWrite(w, commands::SetAttribute(attribute, value, selection), false);
          }};
}

ToolResult playback(const Writer& w, const json& args) {
  std::vector<std::string> lines;
  const json& actions = argValue(args, "actions");
  if (actions.is_array()) {
    for (const json& item : actions) {
      if (!item.is_object()) continue;
      std::string action = getString(item, "action");
      std::string executor = getString(item, "executor");
      if (action == "go") {
        append(lines, commands::Go(executor));
      } else if (action == "back") {
        append(lines, commands::Back(executor));
      } else if (action == "off") {
        append(lines, commands::Off(executor));
      } else if (action == "goto") {
        int64_t cue = getInt(item, "cue");
        if (cue == 0) {
          return mcp::toolErr("action=goto for executor " + executor + " requires a cue number.");
        }
        append(lines, commands::GotoCue(executor, cue));
      } else {
        return mcp::toolErr("unknown action: " + action);
      }
    }
  }
  return runWrite(w, lines, false);
}

mcp::Tool playbackTool(const Writer& w) {
  json item = {
      {"type", "object"},
      {"required", {"action", "executor"}},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"enum", {"go", "back", "off", "goto"}},
          {"description", "Playback action."}}},
        {"executor",
         {{"type", "string"},
          {"description", "Executor address, e.g. \"201\" or \"2.1\" (page.executor)."}}},
        {"cue", {{"type", "number"}, {"description", "Cue number — required when action=goto."}}}}}};
  return {"ma3_playback",
          "Drive one or more executors: go (Go+), back (Go-), off (release), or goto a specific "
          "cue. Pass multiple actions to batch control several executors in one call.",
          {Param{ParamKind::Array,
                 "actions",
                 {Description("One or more playback actions."), Required(), MinItems(1),
                  Items(item)}}},
          [&w](const mcp::CallContext& c) { return playback(w, c.arguments); }};
}

mcp::Tool faderTool(const Writer& w) {
  json item = {
      {"type", "object"},
      {"required", {"executor", "value"}},
      {"properties",
       {{"executor",
         {{"type", "string"}, {"description", "Executor address, e.g. \"201\" or \"2.1\"."}}},
        {"value", {{"type", "number"}, {"description", "0-100 fader level."}}}}}};
  return {"ma3_set_fader",
          "Set one or more executor master faders to a 0-100 value. Pass multiple items to batch.",
          {Param{ParamKind::Array,
                 "items",
                 {Description("One or more fader assignments."), Required(), MinItems(1),
                  Items(item)}}},
          [&w](const mcp::CallContext& c) {
            std::vector<std::string> lines;
            const json& items = argValue(c.arguments, "items");
            if (items.is_array()) {
              for (const json& it : items) {
                if (!it.is_object()) continue;
                append(lines, commands::SetFader(getString(it, "executor"), getFloat(it, "value").first));
              }
            }
            return runWrite(w, lines, false);
          }};
}

}  // namespace

void RegisterWriteTools(mcp::Server& s, const Writer& w) {
  s.AddTool(cmdTool(w));
  s.AddTool(selectTool(w));
  s.AddTool(clearTool(w));
  s.AddTool(dimmerTool(w));
  s.AddTool(attributeTool(w));
  s.AddTool(playbackTool(w));
  s.AddTool(faderTool(w));
}

}  // namespace tessaly::server
