/*
 * Converts between UTF-8 bytes and code points, and trims Unicode white space on top of that.
 * TrimSpace steps through the text by the length DecodeRune returns, which is at least 1 even for
 * a bad byte, so the walk reaches the end of any input.
 */
#include "core/utf8.h"

namespace tessaly::core {

size_t DecodeRune(std::string_view s, size_t pos, char32_t* r) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  *r = kRuneError;
  if (b0 < 0x80) {
    *r = b0;
    return 1;
  }
  // Tests the bound before reading, so a sequence cut off by the end of s counts as invalid.
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong forms, so the range begins at C2. C3 A9 gives 3 << 6 |
  // 0x29, which is U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 1;
    *r = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 1;
    const char32_t v = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    // Refuses overlong forms such as E0 80 80 and surrogates such as ED A0 80, which is U+D800.
    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 1;
    *r = v;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 1;
    const char32_t v = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                       (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    if (v < 0x10000 || v > 0x10FFFF) return 1;
    *r = v;
    return 4;
  }
  return 1;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
    return;
  }
  if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    return;
  }
  // Replaced before the length is chosen, so these values go out as the three bytes EF BF BD.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    return;
  }
  out.push_back(static_cast<char>(0xF0 | (r >> 18)));
  out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // s.size() stands for "no other character seen yet".
  size_t first = s.size();
  size_t last = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (!IsSpace(r)) {
      if (first == s.size()) first = i;
      // Ends up just past the last character that is not white space.
      last = i + n;
    }
    i += n;
  }
  return first == s.size() ? std::string_view() : s.substr(first, last - first);
}

}  // namespace tessaly::core
