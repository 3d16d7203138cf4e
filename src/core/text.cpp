/*
 * Turns numbers, strings, times and bytes into text, and reads RFC 3339 times back. Doubles in a
 * middle range are printed directly in fixed notation; the others are split into shortest digits
 * and a decimal exponent, from which a plain or an exponent form is assembled. The number
 * formatters differ in where they switch form and in what they write for non-finite values. Quote
 * and PadRight walk the text by code point, taking an invalid byte as a unit of its own.
 */
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/localtime.h"
#include "core/number_form.h"
#include "core/utf8.h"

namespace tessaly::core {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

std::string nonFinite(double v) {
  // NaN must be tested first: it fails v > 0 and would come out as "-Inf".
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

// ---- numbers ----

Digits ShortestDigits(double v) {
  // Scientific to_chars without a precision gives the shortest round-trip digits:
  // "-1.2345e+06", "5e-324".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  // Collects the digits without the point: "-1.2345e+06" gives 12345, count 5, exponent 6. The
  // value must be finite, since "inf" and "nan" have no exponent to stop at.
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exp = 0;
  // p stands on the 'e'. from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
  d.exponent = exp;
  // Drop trailing zeros ("0e+00" stays "0").
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// The digits stand for d.ddd times ten to the exponent. For 12345, exponent -3 gives 0.0012345,
// exponent 2 gives 123.45, and exponent 6 gives 1234500, padded with zeros.
void AppendPlain(std::string& out, const Digits& d) {
  if (d.negative) out.push_back('-');
  if (d.exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(d.digits, d.count);
    return;
  }
  const size_t intDigits = static_cast<size_t>(d.exponent) + 1;
  if (d.count <= intDigits) {
    out.append(d.digits, d.count);
    out.append(intDigits - d.count, '0');
    return;
  }
  out.append(d.digits, intDigits);
  out.push_back('.');
  out.append(d.digits + intDigits, d.count - intDigits);
}

void AppendExponent(std::string& out, const Digits& d) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, d.count - 1);
  }
  out.push_back('e');
  int e = d.exponent;
  out.push_back(e < 0 ? '-' : '+');
  if (e < 0) e = -e;
  // The exponent has at least two digits: 1e+06, 1e-07, 5e-324.
  if (e < 10) out.push_back('0');
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, res.ptr);
}

namespace {

// Plain digits straight from the shortest fixed-notation conversion, for lo <= |v| < 2^53
// (there it equals the shortest digits written out; above, the conversion prints exact digits
// such as 8165493292832734208 where the shortest form is 8165493292832734000). False outside.
bool appendFixed(std::string& out, double v, double lo) {
  const double a = std::fabs(v);
  // Negating the whole test also turns away NaN, which fails every comparison. Zero is below the
  // positive lo of the callers here and gets its text from ShortestDigits.
  if (!(a >= lo && a < 9007199254740992.0)) return false;
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
  return true;
}

}  // namespace

void AppendJSONNumber(std::string& out, double v) {
  if (appendFixed(out, v, 1e-6)) return;
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  const Digits d = ShortestDigits(v);
  const double a = std::fabs(v);
  // Zero is excluded by name, or it would count as tiny and get an exponent. 1e20 is written out
  // in full, 1e21 becomes 1e+21.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    AppendExponent(out, d);
  } else {
    AppendPlain(out, d);
  }
}

std::string FormatNumber(double v) {
  if (!std::isfinite(v)) return nonFinite(v);
  std::string out;
  const double a = std::fabs(v);
  // Both bounds agree with the exponent test below, so the shortcut never changes the form: 123456
  // stays plain, 1234567 becomes 1.234567e+06, 0.0001 stays plain and 0.00001 becomes 1e-05.
  if (a < 1e6 && appendFixed(out, v, 1e-4)) return out;
  const Digits d = ShortestDigits(v);
  if (d.exponent < -4 || d.exponent > 5) {
    AppendExponent(out, d);
  } else {
    AppendPlain(out, d);
  }
  return out;
}

std::string FormatJSONNumber(double v) {
  std::string out;
  AppendJSONNumber(out, v);
  return out;
}

std::string FormatPlainNumber(double v) {
  if (!std::isfinite(v)) return nonFinite(v);
  std::string out;
  // No exponent at any size: 1e21 is a 1 followed by 21 zeros.
  if (!appendFixed(out, v, 1e-6)) AppendPlain(out, ShortestDigits(v));
  return out;
}

std::string DefaultText(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::string:
      return v.get_ref<const std::string&>();
    case T::boolean:
      return v.get<bool>() ? "true" : "false";
    case T::null:
      return "<nil>";
    case T::number_integer:
      // Integers go through double as well, so 1000000 reads 1e+06 and values beyond 2^53 may be
      // rounded.
      return FormatNumber(static_cast<double>(v.get<int64_t>()));
    case T::number_unsigned:
      return FormatNumber(static_cast<double>(v.get<uint64_t>()));
    case T::number_float:
      return FormatNumber(v.get<double>());
    default:
      // Arrays and objects end here, as JSON text.
      return EncodeJSON(v);
  }
}

// ---- quoting ----

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // Writes exactly the given number of hex digits, highest first: 0x7F with two digits takes
  // shifts 4 and 0 and gives 7f.
  auto hex = [&](uint32_t r, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out.push_back(kLowerHex[(r >> shift) & 0xF]);
  };
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const size_t n = DecodeRune(s, i, &r);
    // An error rune of length 1 is a byte that is not valid UTF-8 and is written by value, 0xFF as
    // \xff. The same rune with a greater length stood in the text itself and is handled as a
    // character.
    if (r == kRuneError && n == 1) {
      out.append("\\x");
      hex(static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    i += n;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
      continue;
    }
    // Each continue goes on with the next character of the outer loop; only the default case
    // reaches the numeric escapes below.
    switch (r) {
      case '\a':
        out.append("\\a");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\v':
        out.append("\\v");
        continue;
      default:
        break;
    }
    if (r < ' ' || r == 0x7F) {
      out.append("\\x");
      hex(r, 2);
    } else if (r < 0x10000) {
      out.append("\\u");
      hex(r, 4);
    } else {
      out.append("\\U");
      hex(r, 8);
    }
  }
  out.push_back('"');
  return out;
}

// ---- times ----

namespace {

// The width is a minimum for the digits alone, the sign coming before the padding: -5 at width 4
// gives -0005.
void appendInt(std::string& out, long v, int width) {
  char buf[24];
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  for (int pad = width - static_cast<int>(res.ptr - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, res.ptr);
}

bool isLeap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
int daysIn(long y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(long y, int m, int d) {
  // Years are counted from March, so that a leap day falls at the end; January and February belong
  // to the year before. For 1970-01-01 that gives year 1969, era 4, year of era 369, day of year
  // 306 and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string FormatRFC3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps the fraction non-negative before 1970: half a second
  // before the epoch is second -1 and 500000000 nanoseconds.
  const auto secs = floor<seconds>(t);
  const long nanos = static_cast<long>(duration_cast<nanoseconds>(t - secs).count());
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  long offset = 0;
  // Without a local time the instant is written in UTC, and the zero offset then yields the Z.
  if (!LocalTime(tt, tm, offset)) {
    offset = 0;
    UTCTime(tt, tm);
  }
  std::string out;
  out.reserve(40);
  appendInt(out, tm.tm_year + 1900L, 4);
  out.push_back('-');
  appendInt(out, tm.tm_mon + 1, 2);
  out.push_back('-');
  appendInt(out, tm.tm_mday, 2);
  out.push_back('T');
  appendInt(out, tm.tm_hour, 2);
  out.push_back(':');
  appendInt(out, tm.tm_min, 2);
  out.push_back(':');
  appendInt(out, tm.tm_sec, 2);
  if (nanos != 0) {
    char frac[9];
    long n = nanos;
    // Filled from the right to keep leading zeros: 5000000 gives 005000000, trimmed to .005. The
    // trimming ends because nanos is not zero here.
    for (int i = 8; i >= 0; --i, n /= 10) frac[i] = static_cast<char>('0' + n % 10);
    int len = 9;
    while (frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  // An offset of -12600 seconds is 210 minutes and gives -03:30.
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // Whole minutes of the offset; seconds of historic local mean times are not representable.
    long mins = (offset < 0 ? -offset : offset) / 60;
    out.push_back(offset < 0 ? '-' : '+');
    appendInt(out, mins / 60, 2);
    out.push_back(':');
    appendInt(out, mins % 60, 2);
  }
  return out;
}

bool ParseRFC3339(std::string_view s, std::chrono::system_clock::time_point* out) {
  size_t i = 0;
  // Reads exactly that many digits, and moves i only on success.
  auto num = [&](int digits, long* v) {
    if (i + static_cast<size_t>(digits) > s.size()) return false;
    long r = 0;
    for (int k = 0; k < digits; ++k) {
      const char c = s[i + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      r = r * 10 + (c - '0');
    }
    i += static_cast<size_t>(digits);
    *v = r;
    return true;
  };
  auto lit = [&](char a, char b) {
    if (i < s.size() && (s[i] == a || s[i] == b)) {
      ++i;
      return true;
    }
    return false;
  };
  long year, mon, day, hour, min, sec;
  // The order of the operands is the grammar: each one consumes its part of the text, and the
  // first mismatch ends the chain.
  if (!num(4, &year) || !lit('-', '-') || !num(2, &mon) || !lit('-', '-') || !num(2, &day) ||
      !lit('T', 't') || !num(2, &hour) || !lit(':', ':') || !num(2, &min) || !lit(':', ':') ||
      !num(2, &sec)) {
    return false;
  }
  // The month is checked before daysIn uses it as an index. A leap second, written as 60, is
  // refused.
  if (mon < 1 || mon > 12 || day < 1 || day > daysIn(year, static_cast<int>(mon)) || hour > 23 ||
      min > 59 || sec > 59) {
    return false;
  }
  long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped; shorter fractions are scaled up, so .5
      // becomes 500000000.
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return false;
    for (int k = digits; k < 9; ++k) nanos *= 10;
  }
  long offset = 0;
  if (lit('Z', 'z')) {
    offset = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool neg = s[i] == '-';
    ++i;
    long oh, om;
    if (!num(2, &oh) || !lit(':', ':') || !num(2, &om) || oh > 23 || om > 59) return false;
    // Subtracted further down, as local time is ahead of UTC by this much: 12:00+02:00 is 10:00
    // UTC.
    offset = (oh * 60 + om) * 60;
    if (neg) offset = -offset;
  } else {
    return false;
  }
  // Text left over after the offset makes the whole input invalid; *out is untouched on every
  // failure.
  if (i != s.size()) return false;
  // The clock counts 64-bit nanoseconds: refuse instants it cannot hold.
  const long long epochSecs =
      daysFromCivil(year, static_cast<int>(mon), static_cast<int>(day)) * 86400LL + hour * 3600 +
      min * 60 + sec - offset;
  using Dur = std::chrono::system_clock::duration;
  // One second short of the maximum leaves room for the nanoseconds added below.
  constexpr long long kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Dur::max()).count() - 1;
  if (epochSecs > kLimit || epochSecs < -kLimit) return false;
  *out = std::chrono::system_clock::time_point(std::chrono::duration_cast<Dur>(
      std::chrono::seconds(epochSecs) + std::chrono::nanoseconds(nanos)));
  return true;
}

std::string PadRight(std::string_view s, size_t width) {
  // Width counts characters: each code point (or invalid byte) is one.
  size_t chars = 0;
  char32_t r;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i, &r)) ++chars;
  std::string out(s);
  // Text already as wide or wider is returned uncut.
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

size_t ControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because bytes from 0x80 up could be negative as char and pass for control
    // characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return i;
  }
  return std::string_view::npos;
}

std::string Hex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const unsigned char b : bytes) {
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 0xF]);
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  return Hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

std::string Hex64(uint64_t v) {
  std::string out(16, '0');
  // Filled from the last digit, so leading zeros remain: 0x1f gives 000000000000001f.
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kLowerHex[v & 0xF];
  return out;
}

}  // namespace tessaly::core
