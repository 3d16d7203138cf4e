// Environment lookups and the one rule every setting read from the environment follows.
//
// A setting's value is its variable's text. Unset, empty or blank, and the text "null" (what a
// form sends for a field the user emptied) all mean "use the default". A switch is on for 1,
// true, yes, on and off for 0, false, no, off (blanks around it ignored, case not significant);
// anything else is not understood, and its owner says what it does instead.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly::core {

// The variable's value, or the empty text when unset.
inline std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Where settings come from: the environment (Getenv) in the program, a table in tests.
using Lookup = std::function<std::string(const char*)>;

// True when raw means "use the default": empty, only blanks (space, tab), or "null" in any case
// with blanks around it.
inline bool SettingUnset(std::string_view raw) {
  const size_t first = raw.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return true;
  raw = raw.substr(first, raw.find_last_not_of(" \t\r\n\f") - first + 1);
  if (raw.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = raw[i] >= 'A' && raw[i] <= 'Z' ? static_cast<char>(raw[i] - 'A' + 'a') : raw[i];
    if (c != "null"[i]) return false;
  }
  return true;
}

// raw, or the empty text when it means "use the default" (SettingUnset).
inline std::string SettingText(std::string_view raw) {
  return SettingUnset(raw) ? std::string() : std::string(raw);
}

// A switch setting.
enum class Switch {
  kUnset,          // SettingUnset: the owner's default
  kOn,             // 1, true, yes, on
  kOff,            // 0, false, no, off
  kNotUnderstood,  // anything else
};
inline Switch ParseSwitch(std::string_view raw) {
  if (SettingUnset(raw)) return Switch::kUnset;
  const size_t first = raw.find_first_not_of(" \t\r\n\f");
  std::string v(raw.substr(first, raw.find_last_not_of(" \t\r\n\f") - first + 1));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (v == "1" || v == "true" || v == "yes" || v == "on") return Switch::kOn;
  if (v == "0" || v == "false" || v == "no" || v == "off") return Switch::kOff;
  return Switch::kNotUnderstood;
}

}  // namespace tessaly::core
