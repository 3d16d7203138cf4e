/*
 * Classifies code points as white space and trims text by decoding it rune by rune, so multi-byte
 * spaces are cut whole.
 */
#include "reports/space.h"

#include "core/utf8.h"

namespace tessaly::reports {

bool isSpace(char32_t r) {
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

std::string_view trimSpace(std::string_view s) {
  // first stays at s.size() until a non-space rune is found; last is the end offset of the latest
  // one.
  size_t first = s.size();
  size_t last = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = core::DecodeRune(s, i, &r);
    if (!isSpace(r)) {
      if (first == s.size()) first = i;
      last = i + n;
    }
    i += n;
  }
  return first == s.size() ? std::string_view() : s.substr(first, last - first);
}

}  // namespace tessaly::reports
