// UTF-8 decoding and Unicode printability shared by the text and JSON forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::core {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the code point that starts at s[pos] (pos < s.size()). Returns its length in bytes
// and stores it in *r. A byte that does not start a valid sequence (truncated, overlong,
// surrogate, above U+10FFFF, stray continuation byte) gives kRuneError and length 1, so every
// invalid byte is reported on its own.
size_t DecodeRune(std::string_view s, size_t pos, char32_t* r);

// Appends the UTF-8 encoding of r (kRuneError for surrogates and values above U+10FFFF).
void AppendRune(std::string& out, char32_t r);

// True for letters, marks, numbers, punctuation and symbols (Unicode general categories L, M,
// N, P, S) and the ASCII space; false for every other space, control, format, private-use,
// surrogate and unassigned code point.
bool IsPrint(char32_t r);

// True for the Unicode White_Space characters.
bool IsSpace(char32_t r);

// s without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace tessaly::core
