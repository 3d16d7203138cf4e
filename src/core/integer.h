// The one parser of decimal whole numbers in text: settings, tool arguments, slice bounds, OSC
// ports and report cells all read their integers through it, each choosing the signs it accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaly::core {

// The signs a whole number may start with.
struct IntForm {
  bool plus = true;   // a leading '+' is accepted
  bool minus = true;  // a leading '-' is accepted
};

// Whether s is exactly one decimal whole number: at most one leading sign (as form allows), then
// one or more of the digits 0-9, and nothing else (no blanks, no second sign, no point). Any
// number of digits is accepted.
bool IsIntegerText(std::string_view s, IntForm form = {});

// The value of s when IsIntegerText(s, form) and it lies within int64_t; nullopt otherwise.
std::optional<int64_t> ParseInt(std::string_view s, IntForm form = {});

}  // namespace tessaly::core
