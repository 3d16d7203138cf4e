// Readers of a tool call's arguments and of JSON objects in lists and read-back data. Every JSON
// number counts as a 64-bit float. When the arguments are not an object, every parameter reads
// as absent.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mcp/tool.h"

namespace tessaly::server {

// The value when it is a text (the empty text included); otherwise def.
std::string argString(const nlohmann::json& args, std::string_view name, std::string def = {});
// A number truncated toward zero, or a text that is a whole decimal number with an optional sign.
int64_t argInt(const nlohmann::json& args, std::string_view name, int64_t def);
// A number, or a text that parses as a decimal floating-point number.
double argFloat(const nlohmann::json& args, std::string_view name, double def);
// A boolean; the texts 1 t T TRUE true True / 0 f F FALSE false False; or a number (non-zero is
// true).
bool argBool(const nlohmann::json& args, std::string_view name, bool def);
// A flag that changes what reaches the console ("confirm", "preview"): only the JSON true and the
// text "true" turn it on; false, the text "false", null and absence leave it off. Any other value
// (1, -1, "1", "t", "True", an object) is a problem that names the argument: a caller who meant
// yes must say true, and one who meant no must not be read as yes.
struct StrictFlag {
  bool on = false;
  std::string problem;  // empty when the value is one of the above
};
StrictFlag argStrictFlag(const nlohmann::json& args, std::string_view name);

// The text elements of a list value in order (others dropped); empty otherwise.
std::vector<std::string> argStringList(const nlohmann::json& args, std::string_view name);

// The parameter's value as it arrived, or null when absent.
const nlohmann::json& argValue(const nlohmann::json& args, std::string_view name);

// The value's default text form when the key is present and not null; otherwise "".
std::string getString(const nlohmann::json& obj, std::string_view key);
// The number when the value is a number; otherwise none.
std::optional<double> getFloat(const nlohmann::json& obj, std::string_view key);
// getFloat truncated toward zero; 0 when it is not a number.
int64_t getInt(const nlohmann::json& obj, std::string_view key);

// The error result for a problem found in the arguments, before anything was sent.
mcp::ToolResult invalidArguments(const std::string& problem);
// The same for a problem a checking factory gave (commands::Bare::Make, ...).
mcp::ToolResult invalidArguments(const core::Error& problem);

}  // namespace tessaly::server
