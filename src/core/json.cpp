#include "core/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/number_form.h"
#include "core/utf8.h"

namespace tessaly::core {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Per byte: 0 copies as is, 1 needs an escape, 2 starts a multi-byte sequence to check.
enum : uint8_t { kCopy = 0, kEscape = 1, kMulti = 2 };

constexpr std::array<uint8_t, 256> makeClass(bool html) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\') {
      t[b] = kEscape;
    } else if (html && (b == '<' || b == '>' || b == '&')) {
      t[b] = kEscape;
    } else if (b >= 0x80) {
      t[b] = kMulti;
    }
  }
  return t;
}

constexpr std::array<uint8_t, 256> kPlainClass = makeClass(false);
constexpr std::array<uint8_t, 256> kHTMLClass = makeClass(true);

// The first index from i on, in steps of eight bytes, of a block that holds a byte needing a
// look (control, quote, backslash, non-ASCII, and <, >, & with html); s.size() or the start of
// the remaining tail when there is none.
size_t skipPlain(std::string_view s, size_t i, bool html) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  while (i + 8 <= s.size()) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    uint64_t m = ((x - kOnes * 0x20) & ~x & kHighs) | (x & kHighs) | hasZero(x ^ (kOnes * '"')) |
                 hasZero(x ^ (kOnes * '\\'));
    if (html) {
      m |= hasZero(x ^ (kOnes * '<')) | hasZero(x ^ (kOnes * '>')) | hasZero(x ^ (kOnes * '&'));
    }
    if (m != 0) return i;
    i += 8;
  }
  return i;
}

void appendEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      break;
  }
  const char esc[6] = {'\\', 'u', '0', '0', kLowerHex[b >> 4], kLowerHex[b & 0xF]};
  out.append(esc, 6);
}

template <typename Int>
void appendInteger(std::string& out, Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void newline(std::string& out, const JSONOptions& o, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(o.indent) * static_cast<size_t>(depth), ' ');
}

// Writes a scalar, or an empty array or object; false for a container with members.
bool encodeLeaf(std::string& out, const nlohmann::json& v, const JSONOptions& o) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:
      if (!v.get_ref<const nlohmann::json::object_t&>().empty()) return false;
      out.append("{}");
      return true;
    case T::array:
      if (!v.get_ref<const nlohmann::json::array_t&>().empty()) return false;
      out.append("[]");
      return true;
    case T::string:
      AppendJSONString(out, v.get_ref<const std::string&>(), o.escapeHTML);
      return true;
    case T::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return true;
    case T::number_integer:
      appendInteger(out, v.get<int64_t>());
      return true;
    case T::number_unsigned:
      appendInteger(out, v.get<uint64_t>());
      return true;
    case T::number_float:
      AppendJSONNumber(out, v.get<double>());
      return true;
    default:  // null, and the binary and discarded kinds JSON has no text for
      out.append("null");
      return true;
  }
}

// One open array or object during encoding: where its next member is.
struct Frame {
  const nlohmann::json* container;
  nlohmann::json::object_t::const_iterator nextMember{};  // objects
  size_t nextElement = 0;                                 // arrays
  bool first = true;
};

// Encodes v depth first with an explicit stack of open containers instead of recursion.
void encode(std::string& out, const nlohmann::json& root, const JSONOptions& o) {
  std::vector<Frame> open;
  const nlohmann::json* v = &root;
  for (;;) {
    if (!encodeLeaf(out, *v, o)) {
      Frame f{.container = v};
      if (v->is_object()) {
        f.nextMember = v->get_ref<const nlohmann::json::object_t&>().begin();
        out.push_back('{');
      } else {
        out.push_back('[');
      }
      open.push_back(f);
    }
    // The next value to write: the next member of the innermost open container, closing every
    // container that has none left.
    v = nullptr;
    while (v == nullptr) {
      if (open.empty()) return;
      Frame& f = open.back();
      const int depth = static_cast<int>(open.size());
      if (f.container->is_object()) {
        const auto& obj = f.container->get_ref<const nlohmann::json::object_t&>();
        if (f.nextMember == obj.end()) {
          if (o.indent > 0) newline(out, o, depth - 1);
          out.push_back('}');
          open.pop_back();
          continue;
        }
        if (!f.first) out.push_back(',');
        f.first = false;
        if (o.indent > 0) newline(out, o, depth);
        AppendJSONString(out, f.nextMember->first, o.escapeHTML);
        out.push_back(':');
        if (o.indent > 0) out.push_back(' ');
        v = &f.nextMember->second;
        ++f.nextMember;
      } else {
        const auto& arr = f.container->get_ref<const nlohmann::json::array_t&>();
        if (f.nextElement == arr.size()) {
          if (o.indent > 0) newline(out, o, depth - 1);
          out.push_back(']');
          open.pop_back();
          continue;
        }
        if (!f.first) out.push_back(',');
        f.first = false;
        if (o.indent > 0) newline(out, o, depth);
        v = &arr[f.nextElement++];
      }
    }
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  const auto& cls = escapeHTML ? kHTMLClass : kPlainClass;
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied to out
  size_t i = 0;
  while (i < s.size()) {
    i = skipPlain(s, i, escapeHTML);
    // Byte by byte through the block that needs a look (or the short tail).
    const size_t blockEnd = std::min(i + 8, s.size());
    while (i < blockEnd) {
      const auto b = static_cast<unsigned char>(s[i]);
      const uint8_t c = cls[b];
      if (c == kCopy) {
        ++i;
        continue;
      }
      if (c == kMulti) {
        char32_t r;
        const size_t n = DecodeRune(s, i, &r);
        const bool invalid = r == kRuneError && n == 1;
        if (invalid || r == 0x2028 || r == 0x2029) {
          out.append(s.data() + start, i - start);
          out.append(invalid ? "\\ufffd" : (r == 0x2028 ? "\\u2028" : "\\u2029"));
          start = i + n;
        }
        i += n;
        continue;
      }
      out.append(s.data() + start, i - start);
      appendEscape(out, b);
      start = ++i;
    }
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

std::string EncodeJSON(const nlohmann::json& v, JSONOptions opts) {
  std::string out;
  encode(out, v, opts);
  return out;
}

}  // namespace tessaly::core
