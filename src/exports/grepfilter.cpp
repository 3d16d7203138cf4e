#include "exports/grepfilter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessaly::exports {

namespace {

#if defined(__GNUC__)
// Sixteen bytes at a time, with the compiler's vector types (SSE2 on x86-64, NEON on ARM).
#define TESSALY_GREP_VECTORS 1
typedef unsigned char Bytes __attribute__((vector_size(16)));

Bytes load(const char* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Bytes splat(unsigned char c) {
  Bytes v;
  std::memset(&v, c, sizeof v);
  return v;
}

bool any(Bytes v) {
  uint64_t lo, hi;
  std::memcpy(&lo, &v, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&v) + 8, 8);
  return (lo | hi) != 0;
}

// The sum of the sixteen bytes.
size_t sum(Bytes v) {
  size_t total = 0;
  for (int half = 0; half < 2; ++half) {
    uint64_t x;
    std::memcpy(&x, reinterpret_cast<const char*>(&v) + 8 * half, 8);
    x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
    total += static_cast<size_t>((x * 0x0001000100010001ull) >> 48);
  }
  return total;
}
#endif

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII punctuation: what a backslash makes a literal.
bool isPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Whether c, as a literal of a case-insensitive pattern, matches only itself and, for a
// letter, its other ASCII case. k and s also match U+212A and U+017F.
bool asciiOnlyFold(unsigned char c) {
  if (c < 0x20 || c >= 0x7F || c == '\n') return false;
  const unsigned char lower = c | 0x20;
  return !(isLetter(c) && (lower == 'k' || lower == 's'));
}

// How rare a byte of the literal is in text like exports (higher is rarer), to pick the two
// bytes the scan compares first.
int rarity(unsigned char c) {
  static constexpr std::string_view kByFrequency = " etaoinsrhldcumfpgwybvkxjqz";
  if (isLetter(c)) return static_cast<int>(kByFrequency.find(static_cast<char>(c | 0x20)));
  if (c == ' ') return 0;
  if (c >= '0' && c <= '9') return 6;
  if (std::string_view(",.-_:/\"").find(static_cast<char>(c)) != std::string_view::npos) return 8;
  return 30;
}

// Whether text at i starts a counted repetition {n}, {n,} or {n,m}; sets end past it.
bool repetition(std::string_view p, size_t i, size_t* end) {
  size_t j = i + 1;
  auto digits = [&] {
    const size_t from = j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
    return j > from;
  };
  if (!digits()) return false;
  if (j < p.size() && p[j] == ',') {
    ++j;
    digits();
  }
  if (j >= p.size() || p[j] != '}') return false;
  *end = j + 1;
  return true;
}

// The position just past the character class that starts at i ('['), or npos.
size_t classEnd(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a leading ] is a member
  while (j < p.size()) {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const size_t close = p.find(":]", j + 2);
      if (close == std::string_view::npos) return close;
      j = close + 2;
    } else if (p[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return std::string_view::npos;
}

// The position just past the group that starts at i ('('), or npos.
size_t groupEnd(std::string_view p, size_t i) {
  int depth = 0;
  size_t j = i;
  while (j < p.size()) {
    const char c = p[j];
    if (c == '\\') {
      j += 2;
    } else if (c == '[') {
      j = classEnd(p, j);
      if (j == std::string_view::npos) return j;
    } else {
      ++j;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return j;
    }
  }
  return std::string_view::npos;
}

// The runs of literal bytes that every match of the pattern holds in order, read from the
// top-level sequence of the pattern. Returns false when that cannot be told for sure.
// whole is set when the pattern is nothing but one run.
bool requiredRuns(std::string_view p, std::vector<std::string>* runs, bool* whole) {
  // \Q…\E quotes metacharacters, and this reader does not follow it.
  if (p.find("\\Q") != std::string_view::npos) return false;
  std::string run;
  bool lastAddedByte = false;  // whether the last atom was one byte added to run
  *whole = true;
  auto cut = [&] {
    if (!run.empty()) runs->push_back(run);
    run.clear();
  };
  auto breakRun = [&] {
    cut();
    lastAddedByte = false;
    *whole = false;
  };
  auto literal = [&](unsigned char c) {
    if (asciiOnlyFold(c)) {
      run += static_cast<char>(isLetter(c) ? (c | 0x20) : c);
      lastAddedByte = true;
    } else {
      breakRun();
    }
  };
  for (size_t i = 0; i < p.size();) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    switch (c) {
      case '\\': {
        if (i + 1 >= p.size()) return false;
        const unsigned char e = static_cast<unsigned char>(p[i + 1]);
        if (std::string_view("dDwWsSbB").find(static_cast<char>(e)) != std::string_view::npos) {
          breakRun();
        } else if (isPunct(e)) {
          literal(e);
        } else {
          return false;  // \pN, \x41, \123, \C, \A, \z and the like
        }
        i += 2;
        break;
      }
      case '[': {
        i = classEnd(p, i);
        if (i == std::string_view::npos) return false;
        breakRun();
        break;
      }
      case '(': {
        i = groupEnd(p, i);
        if (i == std::string_view::npos) return false;
        breakRun();
        break;
      }
      case '*':
      case '?':
      case '{': {
        // The atom before may be absent (or repeated): it leaves the run.
        if (c == '{' && !repetition(p, i, &i)) return false;
        if (c != '{') ++i;
        if (lastAddedByte) run.pop_back();
        breakRun();
        break;
      }
      case '+':  // the atom before stays, but what follows need not follow it directly
        ++i;
        breakRun();
        break;
      case '|':
      case ')':
        return false;
      case '.':
      case '^':
      case '$':
      case ']':
      case '}':
        ++i;
        breakRun();
        break;
      default:
        literal(c);
        ++i;
        break;
    }
  }
  cut();
  return true;
}

}  // namespace

LineFilter::LineFilter(std::string lit, bool decides) : lit_(std::move(lit)), decides_(decides) {
  fold_.resize(lit_.size());
  for (size_t i = 0; i < lit_.size(); ++i) {
    fold_[i] = isLetter(static_cast<unsigned char>(lit_[i])) ? 0x20 : 0;
  }
  // The rarest byte first, then the rarest at another position, the earlier one on ties.
  std::vector<size_t> order(lit_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return rarity(static_cast<unsigned char>(lit_[a])) >
           rarity(static_cast<unsigned char>(lit_[b]));
  });
  first_ = order[0];
  second_ = order[1];
}

std::optional<LineFilter> LineFilter::For(std::string_view pattern) {
  std::vector<std::string> runs;
  bool whole = false;
  if (!requiredRuns(pattern, &runs, &whole) || runs.empty()) return std::nullopt;
  auto longest = std::max_element(runs.begin(), runs.end(),
                                  [](const auto& a, const auto& b) { return a.size() < b.size(); });
  if (longest->size() < kMinLiteral) return std::nullopt;
  return LineFilter(*longest, whole && runs.size() == 1);
}

bool LineFilter::at(const char* p) const {
  for (size_t j = 0; j < lit_.size(); ++j) {
    if ((static_cast<unsigned char>(p[j]) | static_cast<unsigned char>(fold_[j])) !=
        static_cast<unsigned char>(lit_[j])) {
      return false;
    }
  }
  return true;
}

size_t LineFilter::Find(std::string_view text, size_t from) const {
  const size_t m = lit_.size();
  if (from > text.size() || text.size() - from < m) return std::string_view::npos;
  const char* s = text.data();
  const size_t last = text.size() - m;  // the last position an occurrence can start at
  size_t i = from;
#ifdef TESSALY_GREP_VECTORS
  // Sixteen candidate positions at a time: the two chosen bytes of the literal compared at
  // their offsets, the whole literal only where both agree.
  const Bytes c1 = splat(static_cast<unsigned char>(lit_[first_]));
  const Bytes f1 = splat(static_cast<unsigned char>(fold_[first_]));
  const Bytes c2 = splat(static_cast<unsigned char>(lit_[second_]));
  const Bytes f2 = splat(static_cast<unsigned char>(fold_[second_]));
  for (; i + 16 <= last + 1; i += 16) {
    const auto hit = ((load(s + i + first_) | f1) == c1) & ((load(s + i + second_) | f2) == c2);
    if (!any((Bytes)hit)) continue;
    for (size_t k = 0; k < 16; ++k) {
      if (hit[k] != 0 && at(s + i + k)) return i + k;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (at(s + i)) return i;
  }
  return std::string_view::npos;
}

size_t countLineFeeds(std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t count = 0;
  size_t i = 0;
#ifdef TESSALY_GREP_VECTORS
  const Bytes nl = splat('\n');
  while (n - i >= 16) {
    // Each byte of acc counts up to 255 feeds at its position.
    Bytes acc = {};
    const size_t blocks = std::min<size_t>((n - i) / 16, 255);
    for (size_t b = 0; b < blocks; ++b, i += 16) acc -= (Bytes)(load(s + i) == nl);
    count += sum(acc);
  }
#endif
  for (; i < n; ++i) count += s[i] == '\n';
  return count;
}

}  // namespace tessaly::exports
