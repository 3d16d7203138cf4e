// Building blocks of the number forms, shared by text.cpp and json.cpp (not for other modules).
#pragma once

#include <cstddef>
#include <string>

namespace tessaly::core {

// The shortest decimal digits that read back as the same double, without trailing zeros,
// and the power of ten of the first digit: 1234.5 -> digits "12345", exponent 3.
struct Digits {
  bool negative = false;
  char digits[32];
  size_t count = 0;
  int exponent = 0;
};

// v must be finite.
Digits ShortestDigits(double v);

// 1234.5, 0.00012, 1000000 (never an exponent).
void AppendPlain(std::string& out, const Digits& d);

// 1.2345e+03, 1e-07: first digit, point and rest when there are more, e, sign, two or more digits.
void AppendExponent(std::string& out, const Digits& d);

// The JSON form of v (see FormatJSONNumber); null for NaN and infinities.
void AppendJSONNumber(std::string& out, double v);

}  // namespace tessaly::core
