#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"

namespace tessaly::core {

const Error ErrJSONTooDeep("JSON nested deeper than " + std::to_string(kMaxJSONDepth) + " levels",
                           "json-too-deep");
const Error ErrJSONNumberRange("number out of range", "json-number-range");

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of the four hexadecimal digits at s[i], or -1 when they are not all there.
int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    if (!isHex(s[k])) return -1;
    const char c = s[k];
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD and, with
// surrogates, every lone surrogate escape replaced by \ufffd; empty when nothing changed.
// A backslash always takes the character after it along, so an escaped backslash followed by
// "ud800" is left alone.
std::string repairText(std::string_view text, bool surrogates) {
  std::string out;
  bool changed = false;
  auto replace = [&](size_t i, std::string_view with) {
    if (!changed) out.assign(text.substr(0, i));
    changed = true;
    out.append(with);
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      size_t n = 2;
      if (surrogates && text[i + 1] == 'u') {
        const int u = hex4(text, i + 2);
        if (u >= 0xD800 && u <= 0xDBFF) {
          const bool paired = i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                              hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF;
          if (!paired) {
            replace(i, "\\ufffd");
            i += 6;
            continue;
          }
          n = 12;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          replace(i, "\\ufffd");
          i += 6;
          continue;
        }
      }
      if (changed) out.append(text.substr(i, n));
      i += n;
      continue;
    }
    char32_t r;
    const size_t n = DecodeRune(text, i, &r);
    if (r == kRuneError && n == 1) {
      replace(i, "\xef\xbf\xbd");
    } else if (changed) {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return changed ? out : std::string();
}

// Builds the value as nlohmann's own DOM builder does, refusing to open a container deeper
// than the limit, and keeping why parsing stopped.
class BoundedDOM final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;
  BoundedDOM(json& root, int maxDepth) : root_(root), maxDepth_(maxDepth) {}

  bool null() override { return add(nullptr) != nullptr; }
  bool boolean(bool v) override { return add(v) != nullptr; }
  bool number_integer(number_integer_t v) override { return add(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return add(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return add(v) != nullptr; }
  bool string(string_t& v) override { return add(std::move(v)) != nullptr; }
  bool binary(binary_t& v) override { return add(json::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool key(string_t& k) override {
    member_ = &open_.back()->get_ref<json::object_t&>()[std::move(k)];
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string& token,
                   const nlohmann::detail::exception& ex) override {
    if (ex.id == 406) {  // nlohmann's "number overflow"
      numberRange_ = true;
      message_ = "number out of range: " + token;
    } else {
      message_ = ex.what();
      // Drop nlohmann's "[json.exception.parse_error.101] " tag: the rest reads as a sentence.
      if (message_.starts_with("[json.exception.")) {
        if (size_t end = message_.find("] "); end != std::string::npos) message_.erase(0, end + 2);
      }
    }
    // The message quotes what was read last, which may be a whole long string: keep it short.
    constexpr size_t kMaxMessage = 240;
    if (message_.size() > kMaxMessage) {
      size_t cut = kMaxMessage;
      while (cut > 0 && (static_cast<unsigned char>(message_[cut]) & 0xC0) == 0x80) --cut;
      message_.resize(cut);
      message_ += "\u2026";
    }
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  bool numberRange() const { return numberRange_; }
  const std::string& message() const { return message_; }

 private:
  // Places v where the next value goes; the new value, or null past the depth limit.
  template <typename V>
  json* add(V&& v) {
    if (open_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json* top = open_.back();
    if (top->is_array()) {
      auto& arr = top->get_ref<json::array_t&>();
      arr.emplace_back(std::forward<V>(v));
      return &arr.back();
    }
    *member_ = json(std::forward<V>(v));
    return member_;
  }

  bool open(json::value_t kind) {
    if (static_cast<int>(open_.size()) >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    open_.push_back(add(kind));
    return true;
  }

  json& root_;
  const int maxDepth_;
  std::vector<json*> open_;  // the containers being filled, outermost first
  json* member_ = nullptr;   // the object member the next value goes to
  bool tooDeep_ = false;
  bool numberRange_ = false;
  std::string message_;
};

Result<nlohmann::json> readStrict(std::string_view text, int maxDepth) {
  nlohmann::json v;
  BoundedDOM dom(v, maxDepth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &dom,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return Fail(std::string("read JSON: ") + e.what());
  }
  if (ok) return v;
  if (dom.tooDeep()) {
    if (maxDepth == kMaxJSONDepth) return Fail(ErrJSONTooDeep);
    return Fail(Error("JSON nested deeper than " + std::to_string(maxDepth) + " levels",
                      ErrJSONTooDeep.Tag()));
  }
  if (dom.numberRange()) return Fail(WrapAs(ErrJSONNumberRange, dom.message()));
  return Fail(dom.message().empty() ? std::string("not JSON") : dom.message());
}

}  // namespace

Result<nlohmann::json> ReadJSON(std::string_view text, JSONReadOptions opts) {
  Result<nlohmann::json> v = readStrict(text, opts.maxDepth);
  if (v || Is(v.error(), ErrJSONTooDeep) || Is(v.error(), ErrJSONNumberRange)) return v;
  // Console names may carry bytes that are not UTF-8; like other JSON readers, we read them as
  // U+FFFD rather than losing the whole text. The repaired text is read only when it differs.
  const std::string repaired = repairText(text, opts.replaceLoneSurrogates);
  if (repaired.empty()) return v;
  return readStrict(repaired, opts.maxDepth);
}

bool ParseJSON(std::string_view text, nlohmann::json* out) {
  Result<nlohmann::json> v = ReadJSON(text);
  if (!v) return false;
  *out = std::move(*v);
  return true;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}

// Past the string that starts at s[*i] (a double quote); false when it is not closed.
bool skipString(std::string_view s, size_t* i) {
  for (size_t k = *i + 1; k < s.size(); ++k) {
    if (s[k] == '\\') {
      ++k;
    } else if (s[k] == '"') {
      *i = k + 1;
      return true;
    }
  }
  return false;
}

// Past blanks, a string and a colon (an object member's name); the name's text with its quotes
// in *name.
bool skipName(std::string_view s, size_t* i, std::string_view* name) {
  size_t k = skipBlanks(s, *i);
  if (k >= s.size() || s[k] != '"') return false;
  const size_t start = k;
  if (!skipString(s, &k)) return false;
  *name = s.substr(start, k - start);
  k = skipBlanks(s, k);
  if (k >= s.size() || s[k] != ':') return false;
  *i = k + 1;
  return true;
}

bool isScalarChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

// Past one value that starts after blanks at s[*i], checking its shape only; the stack of open
// containers lives on the heap, so any depth is safe.
bool skipValue(std::string_view s, size_t* pos) {
  std::vector<char> open;  // the closing bracket of each open container
  size_t i = *pos;
  std::string_view name;
  for (;;) {  // here a value is expected
    i = skipBlanks(s, i);
    if (i >= s.size()) return false;
    const char c = s[i];
    bool done = true;  // a whole value (or an empty container) was passed
    if (c == '{' || c == '[') {
      open.push_back(c == '{' ? '}' : ']');
      i = skipBlanks(s, i + 1);
      if (i < s.size() && s[i] == open.back()) {
        open.pop_back();
        ++i;
      } else {
        if (c == '{' && !skipName(s, &i, &name)) return false;
        done = false;
      }
    } else if (c == '"') {
      if (!skipString(s, &i)) return false;
    } else {
      const size_t start = i;
      while (i < s.size() && isScalarChar(s[i])) ++i;
      if (i == start) return false;
    }
    if (!done) continue;
    for (;;) {  // after a value: a comma, or the end of the innermost container
      if (open.empty()) {
        *pos = i;
        return true;
      }
      i = skipBlanks(s, i);
      if (i >= s.size()) return false;
      if (s[i] == ',') {
        ++i;
        if (open.back() == '}' && !skipName(s, &i, &name)) return false;
        break;
      }
      if (s[i] != open.back()) return false;
      open.pop_back();
      ++i;
    }
  }
}

// True when the quoted name (quotes included) reads as key.
bool nameIs(std::string_view quoted, std::string_view key) {
  const std::string_view raw = quoted.substr(1, quoted.size() - 2);
  if (raw.find('\\') == std::string_view::npos) return raw == key;
  Result<nlohmann::json> v = ReadJSON(quoted, {.replaceLoneSurrogates = true});
  return v && v->is_string() && v->get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> TopLevelMember(std::string_view text, std::string_view key) {
  size_t i = skipBlanks(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = skipBlanks(text, i + 1);
  std::optional<std::string_view> found;
  if (i < text.size() && text[i] == '}') {
    ++i;
  } else {
    for (;;) {
      std::string_view name;
      if (!skipName(text, &i, &name)) return std::nullopt;
      const size_t start = skipBlanks(text, i);
      i = start;
      if (!skipValue(text, &i)) return std::nullopt;
      if (nameIs(name, key)) found = text.substr(start, i - start);
      i = skipBlanks(text, i);
      if (i >= text.size()) return std::nullopt;
      if (text[i] == '}') {
        ++i;
        break;
      }
      if (text[i] != ',') return std::nullopt;
      ++i;
    }
  }
  if (skipBlanks(text, i) != text.size()) return std::nullopt;
  return found;
}

}  // namespace tessaly::core
