/*
 * Walks a schema and a call's arguments side by side and returns the first mismatch as a sentence,
 * or nullopt. CheckArguments settles the top level, then checkObject and check call each other
 * down the schema and extend the path text on the way. For each value, check asks fitsType about
 * the declared types; on a mismatch, expected words the schema and Describe words the value. The
 * walk changes neither schema nor arguments, so a number accepted as text is still text
 * afterwards.
 */
#include "mcp/validate.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/decimal.h"
#include "core/integer.h"
#include "core/text.h"

namespace tessaly::mcp {

using nlohmann::json;

namespace {

// Up to this magnitude a double holds each whole number exactly; above it, neighbouring integers
// start to share one value.
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

// A decimal whole number with an optional sign, and nothing else.
bool wholeText(const std::string& s, double* out) {
  if (!core::IsIntegerText(s)) return false;
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [p, ec] = core::FromChars(begin, s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// A finite decimal floating-point number with an optional sign, and nothing else.
bool numberText(const std::string& s, double* out) {
  if (s.empty()) return false;
  const size_t i = s[0] == '+' ? 1 : 0;
  // The plus sign is skipped before parsing, so without this test "+-5" would be read as -5.
  if (i == 1 && (s.size() == 1 || s[1] == '-')) return false;  // "+", "+-5"
  auto [p, ec] = core::FromChars(s.data() + i, s.data() + s.size(), *out);
  // The end pointer must reach the end of the text, or a number followed by other characters would
  // pass on its leading digits.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(*out);
}

// The match is exact, including case: "True" passes, "tRUE" does not.
bool boolText(const std::string& s) {
  static const char* const kTexts[] = {"1", "t", "T", "TRUE",  "true",  "True",
                                       "0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTexts) {
    if (s == t) return true;
  }
  return false;
}

// An empty result means that no type is declared, which check takes as no type constraint.
std::vector<std::string> typesOf(const json& schema) {
  std::vector<std::string> out;
  auto it = schema.find("type");
  if (it == schema.end()) return out;
  if (it->is_string()) {
    out.push_back(it->get<std::string>());
  } else if (it->is_array()) {
    for (const json& t : *it) {
      if (t.is_string()) out.push_back(t.get<std::string>());
    }
  }
  return out;
}

// The numeric value of v under a numeric type, with the lenient decimal text.
bool numericValue(const json& v, bool whole, double* out) {
  if (v.is_number()) {
    *out = v.get<double>();
    if (!std::isfinite(*out)) return false;
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (!(whole ? wholeText(s, out) : numberText(s, out))) return false;
  } else {
    return false;
  }
  // Applies to JSON numbers and text alike: 3.0 passes as whole, 2.5 fails on the truncation, and
  // 1e300 equals its truncation but fails on the bound.
  if (whole && (*out != std::trunc(*out) || std::fabs(*out) > kMaxExactInteger)) return false;
  return true;
}

// Tests v against a single type name. Limits belong to their own type: "minimum" is looked at only
// for the numeric types and "minItems" only for arrays, so with a list of types a value that
// misses a numeric limit may still fit as a string.
bool fitsType(const json& schema, const std::string& type, const json& v) {
  double d = 0;
  if (type == "string") return v.is_string();
  if (type == "integer" || type == "number") {
    if (!numericValue(v, type == "integer", &d)) return false;
    if (auto m = schema.find("minimum");
        m != schema.end() && m->is_number() && d < m->get<double>()) {
      return false;
    }
    if (auto m = schema.find("exclusiveMinimum");
        m != schema.end() && m->is_number() && d <= m->get<double>()) {
      return false;
    }
    return true;
  }
  if (type == "boolean") {
    // Any JSON number passes here, not just 0 and 1.
    return v.is_boolean() || v.is_number() || (v.is_string() && boolText(v.get<std::string>()));
  }
  if (type == "array") {
    if (!v.is_array()) return false;
    auto m = schema.find("minItems");
    return m == schema.end() || !m->is_number() ||
           static_cast<double>(v.size()) >= m->get<double>();
  }
  if (type == "object") return v.is_object();
  if (type == "null") return v.is_null();
  return true;  // a type we do not know constrains nothing
}

// Picks the article by first letter: "array" becomes "an array", "non-empty array" becomes "a
// non-empty array".
std::string article(const std::string& word) {
  return (word[0] == 'a' || word[0] == 'o' || word[0] == 'i' || word[0] == 'e') ? "an " + word
                                                                                : "a " + word;
}

// The leading space lets the result be appended directly, as in "a whole number" + " of at least
// 1". When both limits are set, the message names "minimum" alone, though fitsType enforces both.
std::string numberLimit(const json& schema) {
  if (auto m = schema.find("minimum"); m != schema.end() && m->is_number()) {
    return " of at least " + core::DefaultText(*m);
  }
  if (auto m = schema.find("exclusiveMinimum"); m != schema.end() && m->is_number()) {
    return " greater than " + core::DefaultText(*m);
  }
  return "";
}

// What a value under schema must be, in words.
std::string expected(const json& schema) {
  // An enum takes precedence over the type, since the list of allowed values tells the caller more
  // than "a string" would.
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    std::string out = "one of ";
    for (size_t i = 0; i < e->size(); ++i) {
      if (i > 0) out += ", ";
      out += (*e)[i].is_string() ? core::Quote((*e)[i].get<std::string>()) : (*e)[i].dump();
    }
    return out;
  }
  std::vector<std::string> parts;
  for (const std::string& t : typesOf(schema)) {
    if (t == "string") {
      parts.push_back("a string");
    } else if (t == "integer") {
      parts.push_back("a whole number" + numberLimit(schema));
    } else if (t == "number") {
      parts.push_back("a number" + numberLimit(schema));
    } else if (t == "boolean") {
      parts.push_back("true or false");
    } else if (t == "array") {
      std::string what = "array";
      if (auto m = schema.find("minItems");
          m != schema.end() && m->is_number() && m->get<double>() >= 1) {
        what = "non-empty array";
      }
      std::string of;
      if (auto items = schema.find("items"); items != schema.end() && items->is_object()) {
        auto types = typesOf(*items);
        // The element type is named only when it is a single one: items of type "string" add " of
        // strings", while a list of types adds nothing.
        if (types.size() == 1) of = " of " + types[0] + "s";
      }
      parts.push_back(article(what) + of);
    } else if (t == "object") {
      parts.push_back("an object");
    } else {
      parts.push_back(article(t));
    }
  }
  // Without a declared type there is nothing to describe, so a missing required parameter reads
  // "value must be given (missing)".
  if (parts.empty()) return "given";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i)
    out += (i + 1 == parts.size() ? " or " : ", ") + parts[i];
  return out;
}

// Declared ahead because checkObject and check are mutually recursive.
std::optional<std::string> check(const json& schema, const json& v, const std::string& path);

// Looks for missing required properties first, in the order of "required", so a missing one is
// reported before a wrong value elsewhere. prefix is empty at the top level and ends in a dot
// below it, which yields paths such as "actions[0].cue".
std::optional<std::string> checkObject(const json& schema, const json& obj,
                                       const std::string& prefix) {
  static const json kNull;
  auto props = schema.find("properties");
  auto required = schema.find("required");
  if (required != schema.end() && required->is_array()) {
    for (const json& name : *required) {
      if (!name.is_string()) continue;
      auto it = obj.find(name.get<std::string>());
      if (it == obj.end() || it->is_null()) {
        // kNull stands in for a name that is required but not declared; not being an object, it
        // selects the wording "given". Both branches are const lvalues, so the reference binds
        // without copying the schema.
        const json& sub = props != schema.end() && props->contains(name.get<std::string>())
                              ? (*props)[name.get<std::string>()]
                              : kNull;
        return prefix + name.get<std::string>() + " must be " +
               (sub.is_object() ? expected(sub) : std::string("given")) + " (missing)";
      }
    }
  }
  if (props == schema.end() || !props->is_object()) return std::nullopt;
  // Iterates over the schema's properties, not the caller's, which is why undeclared arguments
  // pass unseen. The order is that of the JSON object's sorted keys, so of two wrong values the
  // one with the smaller key is reported.
  for (auto it = props->begin(); it != props->end(); ++it) {
    auto v = obj.find(it.key());
    if (v == obj.end() || v->is_null() || !it->is_object()) continue;
    if (auto problem = check(*it, *v, prefix + it.key())) return problem;
  }
  return std::nullopt;
}

// Accepts v when one of the types fits and, if there is an enum, v is also in it; then goes into
// array items or object properties. Each descent moves to a subschema as well, so the recursion
// depth is bounded by the schema and not by the caller's nesting.
std::optional<std::string> check(const json& schema, const json& v, const std::string& path) {
  const std::vector<std::string> types = typesOf(schema);
  bool fits = types.empty();
  for (const std::string& t : types) fits = fits || fitsType(schema, t, v);
  if (auto e = schema.find("enum"); fits && e != schema.end() && e->is_array()) {
    fits = false;
    // Compares JSON values, without the lenient text forms: "5" does not equal an allowed 5.
    for (const json& allowed : *e) fits = fits || allowed == v;
  }
  if (!fits) return path + " must be " + expected(schema) + " (got " + Describe(v) + ")";
  if (v.is_array()) {
    auto items = schema.find("items");
    if (items == schema.end() || !items->is_object()) return std::nullopt;
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto problem = check(*items, v[i], path + "[" + std::to_string(i) + "]")) return problem;
    }
  } else if (v.is_object() && (schema.contains("properties") || schema.contains("required"))) {
    return checkObject(schema, v, path + ".");
  }
  return std::nullopt;
}

}  // namespace

std::string Describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string: {
      const std::string& s = value.get_ref<const std::string&>();
      if (s.size() <= 40) return core::Quote(s);
      // The limit counts bytes. If the first byte left out is a UTF-8 continuation byte
      // (10xxxxxx), the cut moves back to the start of that character, so no character is split.
      size_t cut = 40;
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      return core::Quote(s.substr(0, cut)) + "…";
    }
    case json::value_t::array:
      return value.empty() ? "an empty list"
                           : "a list of " + std::to_string(value.size()) +
                                 (value.size() == 1 ? " item" : " items");
    case json::value_t::object:
      return "an object";
    case json::value_t::null:
      return "null";
    // Numbers and booleans end up here.
    default:
      return core::DefaultText(value);
  }
}

std::optional<std::string> CheckArguments(const json& schema, const json& args) {
  // Recurses once at most, since the empty object is not null. Required parameters are then
  // reported as missing in the usual way.
  if (args.is_null()) return CheckArguments(schema, json::object());
  if (!args.is_object()) return "the arguments must be an object (got " + Describe(args) + ")";
  return checkObject(schema, args, "");
}

}  // namespace tessaly::mcp
