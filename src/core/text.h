// The text forms of values shared by every module: the default text form (%v), %q quoting,
// the JSON number form and the plain cell form, all built from shortest round-trip digits.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::core {

// Default text form of a number: fewest digits that read back as the same double; plain
// (50, 45.5, 0.25, 100000, 0.0001) when the decimal exponent of the first significant digit
// is in [-4, 5], else exponent form (1e+06, 1.5e+07, 1e-05). NaN gives "NaN", infinities
// "+Inf" / "-Inf".
std::string FormatNumber(double v);

// JSON form of a number: plain digits, exponent form (1e-07, 1e+21) only below 1e-6 or from
// 1e21 in magnitude. Whole values have no point ("2", not "2.0").
std::string FormatJSONNumber(double v);

// Plain form of a number, never in exponent form (shortest digits, 0.0000001, 1000000).
std::string FormatPlainNumber(double v);

// Default text form of any JSON value: a string unchanged (no quotes); every number, also one
// that nlohmann stored as an integer, as the 64-bit float it stands for, by FormatNumber
// (1000000 gives 1e+06); true/false; null as "<nil>"; arrays and objects as their compact JSON
// encoding.
std::string DefaultText(const nlohmann::json& v);

// %q: the text in double quotes; backslash and double quote escaped; \a \b \f \n \r \t \v
// as such; other control characters and DEL as \x; invalid UTF-8 bytes as \x; printable
// Unicode unchanged; non-printable code points as \u or \U.
std::string Quote(std::string_view s);

// The first control character (below 0x20, or DEL) in text, or npos: where a text that must stay
// one line (a command line, a line of a request file) would break.
size_t ControlCharacter(std::string_view text);

// RFC 3339 with the local zone offset ("Z" for zero), fractional seconds up to nine digits,
// trailing zeros dropped, fraction omitted when zero: 2025-01-31T14:03:22.5123+01:00.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);

// Parses the form above (any offset, or Z). Returns false when the text is not RFC 3339.
bool ParseRFC3339(std::string_view s, std::chrono::system_clock::time_point* out);

// The bytes as lower-case hexadecimal digits, two per byte, the high half first: the bytes 0x01
// 0xab give "01ab".
std::string Hex(std::span<const unsigned char> bytes);
std::string Hex(std::string_view bytes);

// v as sixteen lower-case hexadecimal digits, the most significant first.
std::string Hex64(uint64_t v);

// Pads text with blanks on the right to width characters (%-5s): code points, an invalid byte
// counting as one.
std::string PadRight(std::string_view s, size_t width);

}  // namespace tessaly::core
