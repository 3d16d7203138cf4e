// Decimal floating-point numbers in text, read with std::from_chars' contract everywhere: no
// leading blank or '+', no hexadecimal form, "inf", "infinity" and "nan" in any case, the value
// untouched on failure, and result_out_of_range when the number does not fit a double.
#pragma once

#include <charconv>

namespace tessaly::core {

// std::from_chars(first, last, value) where the standard library has it for double; elsewhere
// (libc++ before LLVM 20, which the macOS build uses) internal::StrtodFromChars.
std::from_chars_result FromChars(const char* first, const char* last, double& value);

#if !defined(_WIN32)
namespace internal {
// The same contract through strtod_l in the "C" locale (so a locale's decimal comma never
// applies). Built on every POSIX platform, so that its tests compare it with std::from_chars;
// Windows has no strtod_l and its standard library reads doubles itself.
std::from_chars_result StrtodFromChars(const char* first, const char* last, double& value);
}  // namespace internal
#endif

}  // namespace tessaly::core
