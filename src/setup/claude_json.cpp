/*
 * Checks JSON text by moving one byte position over it and reports where values lie, without
 * building a tree or converting numbers. ParseJsonSpan comes first: it accepts or rejects the
 * whole document and gives the span of its top value. JsonMembers then rescans one object from
 * such a span and relies on that earlier check, and FindMember searches the list it returns. Spans
 * are offsets into the full text, so the same text must be passed at each step.
 */
#include "setup/claude_json.h"

#include <cstdint>

namespace tessaly::setup {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads values of one validated or unvalidated text from a position; the first error met is
// kept with its offset. Iterative: nesting costs one byte of stack per level, on the heap.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  size_t pos() const { return p_; }
  // Not checked against the length; at() and skipSpace() test the bound themselves, so a position
  // past the end simply matches nothing.
  void seek(size_t p) { p_ = p; }
  bool failed() const { return !err_.empty(); }
  core::Error error() const { return core::Error(err_); }

  void skipSpace() {
    while (p_ < t_.size() && isSpace(t_[p_])) ++p_;
  }

  bool at(char c) const { return p_ < t_.size() && t_[p_] == c; }

  // Returns false so that callers can write "return fail(...)". The offset reported is the current
  // position, so callers must not advance past the offending byte first.
  bool fail(std::string_view what) {
    if (err_.empty())
      err_ = "invalid JSON at byte " + std::to_string(p_) + ": " + std::string(what);
    return false;
  }

  // One whole value starting here (after white space); on success *out spans it.
  bool value(JsonSpan* out) {
    skipSpace();
    std::vector<char> open;  // '{' or '[' of each container entered and not yet closed
    const size_t begin = p_;
    // Guessed from the first byte alone, before anything is checked; it reaches the caller only if
    // the whole value then scans.
    const JsonKind kind = kindAt();
    for (;;) {
      // A value is expected here.
      skipSpace();
      if (at('{') || at('[')) {
        // Counts containers already open, so 512 levels pass and the 513th fails. In {"x": [[[...
        // the object is level one and the first '[' is byte 6, so the failure is at byte 517.
        if (open.size() == kMaxConfigDepth) {
          err_ = "nesting deeper than " + std::to_string(kMaxConfigDepth) + " levels at byte " +
                 std::to_string(p_);
          return false;
        }
        const char c = t_[p_++];
        open.push_back(c);
        skipSpace();
        if ((c == '{' && at('}')) || (c == '[' && at(']'))) {
          ++p_;  // an empty container: closed at once
          open.pop_back();
        } else {
          if (c == '{' && !key()) return false;
          // The first element comes next; for an object, key() has already consumed its name and
          // colon.
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        // Closing a container completes a value of its parent, hence the loop: after the 1 in
        // [[1]] both brackets close here, the stack is empty and the span is [0, 5).
        if (open.empty()) {
          *out = JsonSpan{kind, begin, p_};
          return true;
        }
        skipSpace();
        const char close = open.back() == '{' ? '}' : ']';
        if (at(close)) {
          ++p_;
          open.pop_back();
          continue;
        }
        if (!at(','))
          return fail(open.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
        ++p_;
        if (open.back() == '{') {
          skipSpace();
          if (!key()) return false;
        }
        // Back to the outer loop, which insists on a value, so a trailing comma as in [1,] is
        // rejected.
        break;
      }
    }
  }

  // A member's key and its colon, leaving the position before the value.
  bool key() {
    if (!at('"')) return fail("expected a member name in double quotes");
    if (!string()) return false;
    skipSpace();
    if (!at(':')) return fail("expected ':'");
    ++p_;
    return true;
  }

  // A string token from its opening quote; the position ends after the closing quote.
  bool string() {
    ++p_;
    while (p_ < t_.size()) {
      // Unsigned, because where char is signed, bytes from 0x80 up would be negative and be taken
      // for control characters below.
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (p_ + 1 >= t_.size()) break;
        const char e = t_[p_ + 1];
        if (e == 'u') {
          for (size_t i = 2; i < 6; ++i) {
            if (p_ + i >= t_.size() || hexValue(t_[p_ + i]) < 0) {
              // The position still rests on the backslash, so that is the offset reported. Whether
              // surrogates pair up is not checked here; DecodeJsonString deals with that.
              return fail("\\u must be followed by four hexadecimal digits");
            }
          }
          p_ += 6;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
            e != 't') {
          return fail("invalid escape in a string");
        }
        // Skips the escaped character too, so that \" does not end the string.
        p_ += 2;
        continue;
      }
      ++p_;
    }
    return fail("unterminated string");
  }

 private:
  JsonKind kindAt() const {
    if (p_ >= t_.size()) return JsonKind::kNull;
    switch (t_[p_]) {
      case '{':
        return JsonKind::kObject;
      case '[':
        return JsonKind::kArray;
      case '"':
        return JsonKind::kString;
      case 't':
      case 'f':
        return JsonKind::kBool;
      case 'n':
        return JsonKind::kNull;
      default:
        return JsonKind::kNumber;
    }
  }

  bool literal(std::string_view word) {
    // A text cut short gives a shorter piece and so a mismatch. Only the word itself is compared:
    // in "truex" the x is left for the caller to reject.
    if (t_.substr(p_, word.size()) != word) return fail("unexpected character");
    p_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    if (at('-')) ++p_;
    // A leading zero stands alone: in 012 the scan stops after the 0, and the caller fails on the
    // 1 that follows.
    if (at('0')) {
      ++p_;
    } else if (p_ < t_.size() && isDigit(t_[p_])) {
      while (p_ < t_.size() && isDigit(t_[p_])) ++p_;
    } else {
      return fail("unexpected character");
    }
    if (at('.')) {
      ++p_;
      if (p_ >= t_.size() || !isDigit(t_[p_])) return fail("expected a digit after '.'");
      while (p_ < t_.size() && isDigit(t_[p_])) ++p_;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (p_ >= t_.size() || !isDigit(t_[p_])) return fail("expected a digit in the exponent");
      while (p_ < t_.size() && isDigit(t_[p_])) ++p_;
    }
    return true;
  }

  bool scalar() {
    if (p_ >= t_.size()) return fail("unexpected end of input");
    switch (t_[p_]) {
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  std::string_view t_;
  size_t p_ = 0;
  std::string err_;
};

// Expects a code point up to 0x10FFFF that is not a surrogate, which DecodeJsonString ensures.
// U+00E9 becomes 0xC3 0xA9.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The four hexadecimal digits at text[i..i+4) as a number, or -1.
long hex4(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int d = hexValue(text[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

const char* JsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "boolean";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
  }
  return "value";
}

core::Result<JsonSpan> ParseJsonSpan(std::string_view text) {
  Scanner s(text);
  // Skips the byte order mark by position instead of cutting it off, so offsets still count from
  // the start of the file.
  if (text.starts_with("\xEF\xBB\xBF")) s.seek(3);
  s.skipSpace();
  if (s.pos() >= text.size()) {
    s.fail("the document is empty");
    return core::Fail(s.error());
  }
  JsonSpan span;
  if (!s.value(&span)) return core::Fail(s.error());
  s.skipSpace();
  if (s.pos() != text.size()) {
    s.fail("unexpected data after the document");
    return core::Fail(s.error());
  }
  return span;
}

// Lists direct members only, since value() passes over nested containers whole. Anything but an
// object gives an empty list.
std::vector<JsonMember> JsonMembers(std::string_view text, const JsonSpan& obj) {
  std::vector<JsonMember> out;
  if (obj.kind != JsonKind::kObject) return out;
  Scanner s(text);
  s.seek(obj.begin + 1);
  s.skipSpace();
  while (s.at('"')) {
    JsonMember m;
    m.keyBegin = s.pos();
    if (!s.string()) break;
    m.keyEnd = s.pos();
    m.key = DecodeJsonString(text.substr(m.keyBegin, m.keyEnd - m.keyBegin));
    s.skipSpace();
    // Steps over the colon unchecked; this holds only for text that was validated before.
    s.seek(s.pos() + 1);  // ':'
    if (!s.value(&m.value)) break;
    out.push_back(std::move(m));
    s.skipSpace();
    if (!s.at(',')) break;
    s.seek(s.pos() + 1);
    s.skipSpace();
  }
  return out;
}

const JsonMember* FindMember(const std::vector<JsonMember>& members, std::string_view key,
                             size_t* count) {
  const JsonMember* found = nullptr;
  size_t n = 0;
  for (const JsonMember& m : members) {
    if (m.key == key) {
      found = &m;
      ++n;
    }
  }
  if (count != nullptr) *count = n;
  return found;
}

std::string DecodeJsonString(std::string_view token) {
  std::string out;
  if (token.size() < 2) return out;
  const std::string_view body = token.substr(1, token.size() - 2);
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        long cp = hex4(body, i + 1);
        // Without four digits the backslash is dropped and the u kept; what follows is copied as
        // ordinary text.
        if (cp < 0) {
          out.push_back(e);
          break;
        }
        // Leaves i on the last digit; the loop's own increment moves past it.
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < body.size() && body[i + 1] == '\\' &&
            body[i + 2] == 'u') {
          const long low = hex4(body, i + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        // A high half whose partner did not match lands here as well; the escape after it was not
        // consumed and is decoded on its own.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
        appendUTF8(out, static_cast<uint32_t>(cp));
        break;
      }
      default:  // '"', '\\', '/'
        out.push_back(e);
    }
  }
  return out;
}

}  // namespace tessaly::setup
