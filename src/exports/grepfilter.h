// A fast first pass for the case-insensitive line search of ma3_read_export: a literal that
// every line matching the pattern must contain, found with a plain byte scan, so that the
// regular expression only runs on the few lines that hold it. Also a fast count of line feeds.
//
// The literal is taken only where that is provably sound: a line that the pattern "(?i)" +
// pattern matches (RE2 syntax, simple Unicode case folding) always contains it, ASCII case
// ignored. Letters whose folding reaches beyond ASCII (k: KELVIN SIGN, s: LONG S) never join
// it. Values are immutable after construction and safe to share between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::exports {

class LineFilter {
 public:
  // Literals shorter than this are left to the regular expression.
  static constexpr size_t kMinLiteral = 3;

  // The filter for pattern, or none when no literal of at least kMinLiteral bytes is surely
  // required (alternation at the top, unknown escapes, and the like), or pattern is not valid.
  static std::optional<LineFilter> For(std::string_view pattern);

  // The position of the first occurrence of the literal in text at or after from (ASCII case
  // ignored), or std::string_view::npos.
  size_t Find(std::string_view text, size_t from) const;

  // Whether the pattern is the literal alone, so that a line holding it surely matches.
  bool Decides() const { return decides_; }

  // The literal, in lower case.
  const std::string& Literal() const { return lit_; }

 private:
  LineFilter(std::string lit, bool decides);
  bool at(const char* p) const;

  std::string lit_;   // lower case; printable ASCII, no line feed
  std::string fold_;  // per byte of lit_: 0x20 for a letter (compared with bit 5 set), else 0
  size_t first_ = 0;  // positions of the two bytes the scan compares first
  size_t second_ = 0;
  bool decides_ = false;
};

// The number of line feeds in text.
size_t countLineFeeds(std::string_view text);

}  // namespace tessaly::exports
