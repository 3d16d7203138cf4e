// Readers of a tool call's arguments and of JSON objects in lists and read-back data. Every JSON
// number counts as a 64-bit float. When the arguments are not an object, every parameter reads
// as absent.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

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
// The number and true when the value is a number; otherwise 0 and false.
std::pair<double, bool> getFloat(const nlohmann::json& obj, std::string_view key);
// getFloat truncated toward zero; 0 when it is not a number.
int64_t getInt(const nlohmann::json& obj, std::string_view key);

// Checks of texts that become part of a command line. Each gives the empty text when the text may
// be sent, or else a problem that names the argument, for the tool's error result. None of them
// lets a text hold a control character (a command line is one line).

// A text inserted as it stands (a range, a selection, an executor address, a value after At):
// no ';' (it would start another command) and no double quote.
std::string checkBareText(std::string_view name, std::string_view text);

// A text written between double quotes before the end of the line (a name): no double quote
// (it would end the quoted text early).
std::string checkQuotedText(std::string_view name, std::string_view text);

// A text written between double quotes at the end of the line (a property value, a macro line's
// command), which the console reads to the end of the line: double quotes only in pairs, and no
// ';' inside such a pair. Inside our own enclosing quotes, a pair in the text is where the console
// is outside quotes, so a ';' there would start another command.
std::string checkQuotedValue(std::string_view name, std::string_view text);

// A command line stored to run later (a macro line's or a cue's Command), which goes out between
// double quotes with its own quotes turned into single ones (commands::qCommand): not both kinds
// of quote (the console nests quotes one level), quotes in pairs, and no ';' inside a pair.
std::string checkStoredCommand(std::string_view name, std::string_view text);

// A name given to an object (Label, a cue's name): none of \ " $ & * ? , . ; ^ { | } ~, which the
// console does not take in a name, and no ' (a name may end up inside a stored command, where '
// quotes).
std::string checkName(std::string_view name, std::string_view text);

// An executor address, as a text or a whole number: N (executor N of the current page) or P.E
// (executor E of page P), whole numbers from 1. A number with a fraction is refused: 2.1 and 2.10
// are the same number but different executors. On success *text is the address.
std::string checkExecutor(std::string_view name, const nlohmann::json& value, std::string* text);

// A cue number as the console keeps it: from 0.001 to 9999.999 with at most three decimals (2.5,
// 0.125).
std::string checkCueNumber(std::string_view name, double cue);

// The error result for a problem found in the arguments, before anything was sent.
mcp::ToolResult invalidArguments(const std::string& problem);

}  // namespace tessaly::server
