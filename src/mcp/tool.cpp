/*
 * Builds the JSON Schema of a tool's input and matches URIs against templates. Each option
 * function returns a closure that edits one ParamSchema, and nothing happens until InputSchema
 * runs these closures on a fresh schema per parameter. The closures own their values and copy them
 * on use, so one option can be applied repeatedly. MatchTemplate stands apart and shares no state
 * with the schema code.
 */
#include "mcp/tool.h"

namespace tessaly::mcp {

using nlohmann::json;

Option Description(std::string text) {
  return [text = std::move(text)](ParamSchema& p) { p.schema["description"] = text; };
}
Option Required() {
  return [](ParamSchema& p) { p.required = true; };
}
Option Enum(std::vector<std::string> values) {
  return [values = std::move(values)](ParamSchema& p) { p.schema["enum"] = values; };
}
// A whole value as an integer ("minimum": 1, not 1.0), any other as it is.
static json limit(double value) {
  if (value == static_cast<double>(static_cast<int64_t>(value))) return static_cast<int64_t>(value);
  return value;
}
Option Minimum(double value) {
  return [value](ParamSchema& p) { p.schema["minimum"] = limit(value); };
}
Option ExclusiveMinimum(double value) {
  return [value](ParamSchema& p) { p.schema["exclusiveMinimum"] = limit(value); };
}
Option Types(std::vector<std::string> names) {
  return [names = std::move(names)](ParamSchema& p) { p.schema["type"] = names; };
}
Option Items(json itemSchema) {
  return [itemSchema = std::move(itemSchema)](ParamSchema& p) { p.schema["items"] = itemSchema; };
}
Option MinItems(int64_t n) {
  return [n](ParamSchema& p) { p.schema["minItems"] = n; };
}

static const char* kindType(ParamKind k) {
  switch (k) {
    case ParamKind::kString:
      return "string";
    case ParamKind::kInteger:
      return "integer";
    case ParamKind::kNumber:
      return "number";
    case ParamKind::kBoolean:
      return "boolean";
    case ParamKind::kArray:
      return "array";
    // The null return tells InputSchema to write no "type" at all.
    case ParamKind::kAny:
      return nullptr;
  }
  return nullptr;
}

json InputSchema(const std::vector<Param>& params) {
  json properties = json::object();
  // Created as an array so that a tool without required parameters gets [] and not null.
  json required = json::array();
  for (const Param& param : params) {
    ParamSchema p;
    if (const char* t = kindType(param.kind)) p.schema["type"] = t;
    // Options run after the kind has set "type", so Types can replace it.
    for (const Option& opt : param.options) opt(p);
    if (p.required) required.push_back(param.name);
    properties[param.name] = std::move(p.schema);
  }
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
}

bool MatchTemplate(const std::string& tmpl, const std::string& uri,
                   std::map<std::string, std::string>* vars) {
  // Collected apart from *vars, which therefore stays untouched when the match fails.
  std::map<std::string, std::string> found;
  size_t t = 0, u = 0;
  while (t < tmpl.size()) {
    if (tmpl[t] == '{') {
      size_t close = tmpl.find('}', t);
      if (close == std::string::npos) return false;
      std::string name = tmpl.substr(t + 1, close - t - 1);
      t = close + 1;
      // The variable runs to the next literal character of the template (or the end), never
      // across a '/'.
      char stop = t < tmpl.size() ? tmpl[t] : '\0';
      // The variable takes the shortest run and is never extended later: "{a}-{b}" on "x-y-z"
      // gives a = "x" and b = "y-z", while "{a}-z" does not match it.
      size_t end = u;
      while (end < uri.size() && uri[end] != '/' && (stop == '\0' || uri[end] != stop)) ++end;
      // An empty value is no match: "doc/{n}" rejects "doc/".
      if (end == u) return false;
      found[name] = uri.substr(u, end - u);
      u = end;
    } else {
      if (u >= uri.size() || uri[u] != tmpl[t]) return false;
      ++t;
      ++u;
    }
  }
  if (u != uri.size()) return false;
  if (vars) *vars = std::move(found);
  return true;
}

}  // namespace tessaly::mcp
