// Tool and resource declarations as the client sees them: parameter kinds and options turn into
// the JSON Schema of a tool's input, and handlers answer with one text result.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tessaly::mcp {

// The schema "type" of a parameter; Any leaves "type" out (any JSON value is accepted).
enum class ParamKind { kString, kInteger, kNumber, kBoolean, kArray, kAny };

// A property option edits the parameter's schema (and may mark it required). Options are
// applied in the order they are given.
struct ParamSchema {
  nlohmann::json schema = nlohmann::json::object();
  bool required = false;
};
using Option = std::function<void(ParamSchema&)>;

Option Description(std::string text);
Option Required();
Option Enum(std::vector<std::string> values);
Option Minimum(double value = 1);
Option ExclusiveMinimum(double value);
// "type" as a list of type names, for a parameter that takes more than one kind of value.
Option Types(std::vector<std::string> names);
Option Items(nlohmann::json itemSchema);
Option MinItems(int64_t n = 1);

// One parameter declaration: a kind, a name and its options.
struct Param {
  ParamKind kind;
  std::string name;
  std::vector<Option> options;
};

// The object schema for a tool's parameters: "type" "object", "properties" (always present)
// and "required" (always present, in declaration order).
nlohmann::json InputSchema(const std::vector<Param>& params);

// What a tool handler answers: one text item, flagged as an error on failure.
struct ToolResult {
  std::string text;
  bool isError = false;
};
inline ToolResult toolOK(std::string text) { return {std::move(text), false}; }
inline ToolResult toolErr(std::string text) { return {std::move(text), true}; }

// What a handler learns about its call. progress() sends notifications/progress when the client
// gave a progress token and does nothing otherwise; cancelled() turns true once the client has
// cancelled the request. Both may be called from the handler's thread only.
struct CallContext {
  const nlohmann::json& arguments;
  std::function<void(double progress, std::optional<double> total, const std::string& message)>
      progress;
  std::function<bool()> cancelled;
};

using ToolHandler = std::function<ToolResult(const CallContext&)>;

// What a client is told about a tool's effects, as the tool list's "annotations". The defaults
// are the cautious ones a write that may overwrite has: not read-only, destructive, not
// idempotent. Every tool of this server talks to one known console and its exports folder, so
// none is open-world.
struct ToolHints {
  bool readOnly = false;    // changes nothing outside the server
  bool destructive = true;  // may delete or overwrite (meaningful only when not read-only)
  bool idempotent = false;  // a repeated call with the same arguments changes nothing more
  bool openWorld = false;   // reaches an open set of outside entities
};

// A read: changes nothing, so repeating it is harmless.
inline constexpr ToolHints kReadHints{
    .readOnly = true, .destructive = false, .idempotent = true, .openWorld = false};

struct Tool {
  std::string name;
  std::string description;
  std::vector<Param> params;
  ToolHandler handler;
  // Calls of sequential tools run one at a time, in the order they arrived, each to its end
  // before the next starts (tools that drive the console, so that their effects keep the order
  // in which they were asked for).
  bool sequential = false;
  // A short human-readable name ("title" in the tool list); empty leaves it out.
  std::string title{};
  ToolHints hints{};
};

// A resource handler answers the resource's text, or an error that becomes a protocol error:
// -32002 (resource not found) when the error is, or wraps, one made by ResourceNotFound;
// otherwise -32603.
inline constexpr char kResourceNotFoundTag[] = "mcp: resource not found";
inline core::Error ResourceNotFound(std::string message) {
  return core::Error(std::move(message), kResourceNotFoundTag);
}

using ResourceHandler = std::function<core::Result<std::string>(const std::string& uri)>;

struct Resource {
  std::string uri;
  std::string name;
  std::string description;
  std::string mimeType;
  ResourceHandler handler;
};

// A template with {variables}; the handler receives the URI and the variables' values.
using TemplateHandler = std::function<core::Result<std::string>(
    const std::string& uri, const std::map<std::string, std::string>& vars)>;

struct ResourceTemplate {
  std::string uriTemplate;
  std::string name;
  std::string description;
  std::string mimeType;  // empty: no MIME type announced
  TemplateHandler handler;
};

// Matches uri against a template of literal text and {name} variables; a variable matches one
// or more characters other than '/'. Fills vars on a match.
bool MatchTemplate(const std::string& uriTemplate, const std::string& uri,
                   std::map<std::string, std::string>* vars);

}  // namespace tessaly::mcp
