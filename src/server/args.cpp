#include "server/args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/decimal.h"
#include "core/integer.h"
#include "core/text.h"
#include "mcp/validate.h"
#include "safety/safety.h"

namespace tessaly::server {

using nlohmann::json;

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
  if (v.is_null()) return {};
  if (v.is_boolean()) return {.on = v.get<bool>(), .problem = {}};
  if (v.is_string() &&
      (v.get_ref<const std::string&>() == "true" || v.get_ref<const std::string&>() == "false")) {
    return {.on = v.get_ref<const std::string&>() == "true", .problem = {}};
  }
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

std::pair<double, bool> getFloat(const json& obj, std::string_view key) {
  const json& v = argValue(obj, key);
  if (v.is_number()) return {v.get<double>(), true};
  return {0, false};
}

int64_t getInt(const json& obj, std::string_view key) {
  auto [f, ok] = getFloat(obj, key);
  return ok ? truncate(f) : 0;
}

namespace {

std::string controlProblem(std::string_view name, std::string_view text) {
  if (safety::ControlCharacter(text) == std::string_view::npos) return {};
  return std::string(name) + " must be one line without control characters (got " +
         core::Quote(text) + ")";
}

}  // namespace

std::string checkBareText(std::string_view name, std::string_view text) {
  if (std::string p = controlProblem(name, text); !p.empty()) return p;
  if (text.find(';') != std::string_view::npos) {
    return std::string(name) + " must not contain \";\", which would start another command (got " +
           core::Quote(text) + ")";
  }
  if (text.find('"') != std::string_view::npos) {
    return std::string(name) + " must not contain a double quote (got " + core::Quote(text) + ")";
  }
  return {};
}

std::string checkQuotedText(std::string_view name, std::string_view text) {
  if (std::string p = controlProblem(name, text); !p.empty()) return p;
  if (text.find('"') != std::string_view::npos) {
    return std::string(name) +
           " must not contain a double quote, which would end the quoted text (got " +
           core::Quote(text) + ")";
  }
  return {};
}

std::string checkQuotedValue(std::string_view name, std::string_view text) {
  if (std::string p = controlProblem(name, text); !p.empty()) return p;
  bool inner = false;  // inside a pair of double quotes within the text
  for (char c : text) {
    if (c == '"') inner = !inner;
    if (c == ';' && inner) {
      return std::string(name) +
             " must not contain \";\" inside a double-quoted part, where the console would read "
             "it as the start of another command (got " +
             core::Quote(text) + ")";
    }
  }
  if (inner) {
    return std::string(name) + " must hold double quotes in pairs (got " + core::Quote(text) + ")";
  }
  return {};
}

std::string checkStoredCommand(std::string_view name, std::string_view text) {
  if (std::string p = controlProblem(name, text); !p.empty()) return p;
  if (text.find('"') != std::string_view::npos && text.find('\'') != std::string_view::npos) {
    return std::string(name) +
           " must not hold both double and single quotes: the console nests quotes one level, so "
           "the quotes of a stored command are sent as single quotes (got " +
           core::Quote(text) + ")";
  }
  bool inner = false;  // inside a pair of quotes within the text
  for (char c : text) {
    if (c == '"' || c == '\'') inner = !inner;
    if (c == ';' && inner) {
      return std::string(name) +
             " must not contain \";\" inside a quoted part, where the console would read it as the "
             "start of another command (got " +
             core::Quote(text) + ")";
    }
  }
  if (inner)
    return std::string(name) + " must hold quotes in pairs (got " + core::Quote(text) + ")";
  return {};
}

std::string checkName(std::string_view name, std::string_view text) {
  if (std::string p = controlProblem(name, text); !p.empty()) return p;
  static constexpr std::string_view kNotInNames = "\\\"$&*?,.;^{|}~'";
  if (text.find_first_of(kNotInNames) != std::string_view::npos) {
    return std::string(name) +
           " must not contain any of \\ \" $ & * ? , . ; ^ { | } ~ ', which the console does not "
           "take in a name (got " +
           core::Quote(text) + ")";
  }
  return {};
}

std::string checkExecutor(std::string_view name, const json& value, std::string* text) {
  const std::string problem =
      std::string(name) +
      " must be an executor: N for executor N of the current page (201), or P.E as a text for "
      "executor E of page P (\"2.201\") (got ";
  if (value.is_number()) {
    const double v = value.get<double>();
    if (v >= 1 && v < 1e15 && std::floor(v) == v) {
      *text = core::FormatNumber(v);
      return {};
    }
    if (v > 1 && v < 1e15) {
      return problem + core::FormatNumber(v) +
             "; as a number page.executor is ambiguous, since 2.1 and 2.10 are the same number: "
             "give it as a text)";
    }
    return problem + core::DefaultText(value) + ")";
  }
  if (!value.is_string()) return problem + (value.is_null() ? "nothing" : value.dump()) + ")";
  const std::string& s = value.get_ref<const std::string&>();
  // Whole numbers from 1, one or two of them joined by a dot.
  auto whole = [](std::string_view w) {
    return !w.empty() && w.size() <= 15 && w.find_first_not_of("0123456789") == w.npos &&
           w.find_first_not_of('0') != w.npos;
  };
  const size_t dot = s.find('.');
  const bool ok = dot == std::string::npos ? whole(s)
                                           : whole(std::string_view(s).substr(0, dot)) &&
                                                 whole(std::string_view(s).substr(dot + 1));
  if (!ok) return problem + core::Quote(s) + ")";
  *text = s;
  return {};
}

std::string checkCueNumber(std::string_view name, double cue) {
  const std::string text = core::FormatNumber(cue);
  const size_t point = text.find('.');
  if (cue >= 0.001 && cue <= 9999.999 && text.find('e') == std::string::npos &&
      (point == std::string::npos || text.size() - point - 1 <= 3)) {
    return {};
  }
  return std::string(name) +
         " must be a cue number from 0.001 to 9999.999 with at most three decimals (got " + text +
         ")";
}

mcp::ToolResult invalidArguments(const std::string& problem) {
  return mcp::toolErr("Invalid arguments (nothing was done): " + problem + ".");
}

}  // namespace tessaly::server
