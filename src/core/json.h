// Our JSON encoder: compact or indented output with sorted object keys (nlohmann's default
// std::map objects), our number forms and the escapes the system's files require.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaly::core {

struct JSONOptions {
  // Indentation per level; 0 writes compact JSON with no blanks between tokens.
  int indent = 0;
  // Escapes <, > and & as \u003c, \u003e, \u0026 (the command log, Claude Desktop's file).
  bool escapeHTML = false;
};

// Encodes v. Strings: " and \ escaped, \b \f \n \r \t as such, other control characters as
// \u00XX, U+2028/U+2029 as \u2028/\u2029, invalid UTF-8 bytes replaced by U+FFFD. Integers in
// decimal; floats by FormatJSONNumber; NaN and infinities (not representable) as null.
std::string EncodeJSON(const nlohmann::json& v, JSONOptions opts = {});

// Appends the JSON string literal for s to out (same escaping rules as EncodeJSON).
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = false);

// Parses text into a JSON value; numbers that are whole and fit are kept as integers by
// nlohmann, which callers treat as 64-bit floats. Bytes that are not valid UTF-8 read as U+FFFD.
// Returns false (out untouched) on bad JSON.
bool ParseJSON(std::string_view text, nlohmann::json* out);

}  // namespace tessaly::core
