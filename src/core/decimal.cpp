#include "core/decimal.h"

#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>

namespace tessaly::core {

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
std::from_chars_result FromChars(const char* first, const char* last, double& value) {
  return internal::StrtodFromChars(first, last, value);
}
#else
std::from_chars_result FromChars(const char* first, const char* last, double& value) {
  return std::from_chars(first, last, value);
}
#endif

#if !defined(_WIN32)
namespace internal {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

locale_t cLocale() {
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::from_chars_result StrtodFromChars(const char* first, const char* last, double& value) {
  const char* p = first;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  // What strtod reads but from_chars does not: a blank, a '+', a second sign.
  if (p == last ||
      !(isDigit(*p) || *p == '.' || *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N')) {
    return {first, std::errc::invalid_argument};
  }
  // "0x1p3": from_chars reads the "0" and stops at the 'x'; strtod would read it as hexadecimal.
  if (*p == '0' && last - p > 1 && (p[1] == 'x' || p[1] == 'X')) {
    value = negative ? -0.0 : 0.0;
    return {p + 1, std::errc()};
  }
  const std::string text(first, last);  // strtod wants a terminated string
  char* end = nullptr;
  errno = 0;
  const double v = ::strtod_l(text.c_str(), &end, cLocale());
  const int err = errno;
  const char* stop = first + (end - text.c_str());
  if (stop == first) return {first, std::errc::invalid_argument};
  // ERANGE comes for overflow (an infinity) and for underflow; a subnormal result still fits.
  if (err == ERANGE && (std::isinf(v) || v == 0.0)) {
    return {stop, std::errc::result_out_of_range};
  }
  value = v;
  return {stop, std::errc()};
}

}  // namespace internal
#endif
}  // namespace tessaly::core
