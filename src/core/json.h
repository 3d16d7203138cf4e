// Our JSON encoder: compact or indented output with sorted object keys (nlohmann's default
// std::map objects), our number forms and the escapes the system's files require.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::core {

struct JSONOptions {
  // Indentation per level; 0 writes compact JSON with no blanks between tokens.
  int indent = 0;
  // Escapes <, > and & as \u003c, \u003e, \u0026 (the command log, Claude Desktop's file).
  bool escapeHTML = false;
};

// Encodes v. Strings: " and \ escaped, \b \f \n \r \t as such, other control characters as
// \u00XX, U+2028/U+2029 as \u2028/\u2029, invalid UTF-8 bytes replaced by U+FFFD. Integers in
// decimal; floats by FormatJSONNumber; NaN and infinities (not representable) as null. Walks v
// with its own stack, so values of any depth are safe.
std::string EncodeJSON(const nlohmann::json& v, JSONOptions opts = {});

// Appends the JSON string literal for s to out (same escaping rules as EncodeJSON).
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = false);

// The deepest nesting of arrays and objects that the readers below accept. Every value they
// give is therefore safe for code that walks it recursively (nlohmann's copy, compare and dump).
inline constexpr int kMaxJSONDepth = 512;

// Sentinels of ReadJSON's failures (see core::Is): text nested deeper than the limit, and a
// number beyond the range of a 64-bit float (1e400). Any other failure is a syntax error.
extern const Error ErrJSONTooDeep;
extern const Error ErrJSONNumberRange;

struct JSONReadOptions {
  // Arrays and objects nested deeper than this fail with ErrJSONTooDeep; the text is not
  // read past the point where the limit is crossed.
  int maxDepth = kMaxJSONDepth;
  // A \u escape of a lone surrogate (\ud800 without its low half, or a low half alone) reads as
  // U+FFFD instead of failing the whole text.
  bool replaceLoneSurrogates = false;
};

// Parses text as one JSON value (blanks around it allowed, nothing else). Numbers that are
// whole and fit stay integers in nlohmann's kinds; callers treat them as 64-bit floats. Bytes
// that are not valid UTF-8 read as U+FFFD. Failures carry a message fit for a user: "JSON
// nested deeper than 512 levels", "number out of range: 1e400", or the parser's syntax error.
Result<nlohmann::json> ReadJSON(std::string_view text, JSONReadOptions opts = {});

// ReadJSON with the default options as a yes/no: false (out untouched) on any failure.
bool ParseJSON(std::string_view text, nlohmann::json* out);

// For text that is one complete JSON object, as far as its shape goes (brackets, strings,
// commas and colons; numbers, literals, escapes and UTF-8 are not checked), the text of the
// value of its last top-level member named key; nothing when the text is cut short, has
// another shape, or has no such member. Iterative: any depth is safe. Lets a reader find a
// message's id (or an answer's) in text that ReadJSON refused.
std::optional<std::string_view> TopLevelMember(std::string_view text, std::string_view key);

}  // namespace tessaly::core
