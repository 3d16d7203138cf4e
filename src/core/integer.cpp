/*
 * Reads decimal whole numbers in stages: the sign is checked against the form and removed, the
 * rest must be all digits, and only ParseInt goes on to compute a value. Both public functions
 * share the first two stages, so they agree on what counts as a number and differ only when it is
 * too large.
 */
#include "core/integer.h"

#include <charconv>
#include <limits>

namespace tessaly::core {
namespace {

// s without its sign when the sign is one form allows; negative tells which it was. nullopt for
// a sign form does not allow.
std::optional<std::string_view> unsignedPart(std::string_view s, IntForm form, bool* negative) {
  *negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    *negative = s.front() == '-';
    if (*negative ? !form.minus : !form.plus) return std::nullopt;
    s.remove_prefix(1);
  }
  return s;
}

bool allDigits(std::string_view s) {
  // Rejects empty text as well as a sign with nothing after it.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsIntegerText(std::string_view s, IntForm form) {
  bool negative = false;
  std::optional<std::string_view> digits = unsignedPart(s, form, &negative);
  return digits && allDigits(*digits);
}

std::optional<int64_t> ParseInt(std::string_view s, IntForm form) {
  bool negative = false;
  std::optional<std::string_view> digits = unsignedPart(s, form, &negative);
  if (!digits || !allDigits(*digits)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), magnitude);
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative side reaches one further: for 9223372036854775808 the unsigned 0 - magnitude
    // wraps to the bits of INT64_MIN, without negating a signed value that would overflow.
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace tessaly::core
