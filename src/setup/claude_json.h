// A JSON reader for Claude Desktop's configuration that keeps the text: it validates a document
// and locates its values as byte spans, so that an edit can replace or insert one member and
// leave every other byte of the file as it was (numbers keep their digits, strings their bytes,
// the user's order and spacing stay).
//
// Strings may hold any bytes except unescaped control characters, '"' and '\'; bytes that are not
// UTF-8 are accepted and kept. Nesting is limited to kMaxConfigDepth arrays and objects, and
// nothing here recurses, so no document can exhaust the stack. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly::setup {

inline constexpr size_t kMaxConfigDepth = 512;

enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "boolean", "number", "string", "array" or "object".
const char* JsonKindName(JsonKind kind);

// One value of a document: its kind and the bytes [begin, end) of its text.
struct JsonSpan {
  JsonKind kind = JsonKind::kNull;
  size_t begin = 0;
  size_t end = 0;
};

// One member of an object: its key decoded, where the key's text starts and ends, and the value.
struct JsonMember {
  std::string key;
  size_t keyBegin = 0;
  size_t keyEnd = 0;
  JsonSpan value;
};

// The span of the single value that text holds (white space around it allowed, and a UTF-8 byte
// order mark before it). Errors: "invalid JSON at byte <offset>: <what>", or "nesting deeper than
// 512 levels at byte <offset>".
[[nodiscard]] core::Result<JsonSpan> ParseJsonSpan(std::string_view text);

// The members of the object at obj, in text order, duplicates included. text must be a document
// that ParseJsonSpan accepted and obj one of its objects.
std::vector<JsonMember> JsonMembers(std::string_view text, const JsonSpan& obj);

// The last member named key, or nullptr; *count (when given) receives how many there are. The
// pointer is into members, which must outlive it.
const JsonMember* FindMember(const std::vector<JsonMember>& members, std::string_view key,
                             size_t* count = nullptr);
// Not for a temporary list: the member found would dangle.
const JsonMember* FindMember(std::vector<JsonMember>&& members, std::string_view key,
                             size_t* count = nullptr) = delete;

// The bytes of the string token (quotes included) with its escapes resolved: \uXXXX as UTF-8,
// a surrogate pair as one character, a lone surrogate as U+FFFD. Other bytes as they are.
std::string DecodeJsonString(std::string_view token);

}  // namespace tessaly::setup
