/*
 * Reads typed values out of a JSON object, with a fallback where the type does not fit. The
 * readers look a name up through argValue, which answers null for a missing name, an explicit null
 * and a non-object alike, so their type checks decide the rest. Integer results taken from JSON
 * numbers pass through double and truncate. argStrictFlag reports a doubtful value as a problem
 * text, and invalidArguments turns such a text into the tool's error result.
 */
#include "server/args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/decimal.h"
#include "core/integer.h"
#include "core/text.h"
#include "mcp/validate.h"

namespace tessaly::server {

using nlohmann::json;

// The result refers either into args or to the one static null, so it is valid only while args
// lives and is not changed.
const json& argValue(const json& args, std::string_view name) {
  static const json kNull = nullptr;
  if (!args.is_object()) return kNull;
  auto it = args.find(name);
  return it == args.end() ? kNull : *it;
}

namespace {

// Truncates toward zero, saturating at the int64 range (NaN reads as 0).
int64_t truncate(double v) {
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63, one above the largest int64, which a double cannot hold exactly. A
  // cast from there up would be undefined, hence >= and not >.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool parseWhole(std::string_view s, int64_t* out) {
  const std::optional<int64_t> n = core::ParseInt(s);
  if (!n) return false;
  *out = *n;
  return true;
}

bool parseFloat(std::string_view s, double* out) {
  if (s.empty()) return false;
  size_t i = s[0] == '+' ? 1 : 0;  // from_chars takes no leading plus
  auto [p, ec] = core::FromChars(s.data() + i, s.data() + s.size(), *out);
  // The whole text must be consumed: "2x" yields 2 but stops at the x, so it is refused.
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string argString(const json& args, std::string_view name, std::string def) {
  const json& v = argValue(args, name);
  return v.is_string() ? v.get<std::string>() : def;
}

int64_t argInt(const json& args, std::string_view name, int64_t def) {
  const json& v = argValue(args, name);
  if (v.is_number()) return truncate(v.get<double>());
  int64_t n;
  if (v.is_string() && parseWhole(v.get_ref<const std::string&>(), &n)) return n;
  return def;
}

double argFloat(const json& args, std::string_view name, double def) {
  const json& v = argValue(args, name);
  if (v.is_number()) return v.get<double>();
  double d;
  if (v.is_string() && parseFloat(v.get_ref<const std::string&>(), &d)) return d;
  return def;
}

bool argBool(const json& args, std::string_view name, bool def) {
  const json& v = argValue(args, name);
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
      return false;
    }
  }
  return def;
}

StrictFlag argStrictFlag(const json& args, std::string_view name) {
  const json& v = argValue(args, name);
  // Absence, null and args that are not an object all arrive here as null and mean a plain no.
  if (v.is_null()) return {};
  if (v.is_boolean()) return {.on = v.get<bool>(), .problem = {}};
  if (v.is_string() &&
      (v.get_ref<const std::string&>() == "true" || v.get_ref<const std::string&>() == "false")) {
    return {.on = v.get_ref<const std::string&>() == "true", .problem = {}};
  }
  // on is false here just as for a plain no, so a caller has to look at problem to tell the two
  // apart.
  return {.on = false,
          .problem = std::string(name) + " must be true or false (got " + mcp::Describe(v) +
                     "); only true counts as yes"};
}

std::vector<std::string> argStringList(const json& args, std::string_view name) {
  std::vector<std::string> out;
  const json& v = argValue(args, name);
  if (!v.is_array()) return out;
  for (const json& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::string getString(const json& obj, std::string_view key) {
  const json& v = argValue(obj, key);
  return v.is_null() ? std::string() : core::DefaultText(v);
}

std::optional<double> getFloat(const json& obj, std::string_view key) {
  const json& v = argValue(obj, key);
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

int64_t getInt(const json& obj, std::string_view key) {
  // Unlike argInt this takes no texts: "3" gives 0, the same as an absent key.
  const std::optional<double> f = getFloat(obj, key);
  return f ? truncate(*f) : 0;
}

mcp::ToolResult invalidArguments(const std::string& problem) {
  // The closing period is added here, so problem texts such as argStrictFlag's end without one.
  return mcp::toolErr("Invalid arguments (nothing was done): " + problem + ".");
}

mcp::ToolResult invalidArguments(const core::Error& problem) {
  return invalidArguments(problem.Message());
}

}  // namespace tessaly::server
