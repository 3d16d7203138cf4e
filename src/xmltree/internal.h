// Internal to xmltree: what its files share. tree.cpp keeps the storage and builds trees,
// names.cpp matches and counts names, read.cpp reads documents through the tokenizer, query.cpp
// answers questions about a tree.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/text.h"
#include "xmltree/xmltree.h"

namespace re2 {
class RE2;
}

namespace tessaly::xmltree::detail {

// A hash of a name, reading it in whole words (names are short: a call to copy a tail of
// unknown length would cost more than the rest).
inline uint64_t hashName(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = s.data();
  const size_t n = s.size();
  auto load64 = [](const char* q) {
    uint64_t v;
    std::memcpy(&v, q, sizeof v);
    return v;
  };
  auto load32 = [](const char* q) {
    uint32_t v;
    std::memcpy(&v, q, sizeof v);
    return uint64_t{v};
  };
  uint64_t h = (n + 1) * kMul;
  uint64_t w = 0;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      h = (h ^ load64(p + i)) * kMul;
      h ^= h >> 29;
    }
    w = load64(p + n - 8);  // the last word, overlapping the one before
  } else if (n >= 4) {
    w = load32(p) | (load32(p + n - 4) << 32);
  } else if (n > 0) {
    w = static_cast<unsigned char>(p[0]) | (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
        (uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  h = (h ^ w) * kMul;
  return h ^ (h >> 32);
}

// The local part of a name "prefix:local"; the whole name unless it holds exactly one colon
// with text on both sides.
inline std::string_view localName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  if (name.find(':', colon + 1) != std::string_view::npos) return name;
  return name.substr(colon + 1);
}

// Equal under ASCII case folding.
bool asciiEqualFold(std::string_view a, std::string_view b);

// Matches names against one name under simple Unicode case folding. ASCII pairs compare
// directly; any other pair goes through RE2's case folding, which follows the simple folding
// orbits of Unicode (so the Kelvin sign matches k, and the long s matches S).
class NameMatcher {
 public:
  explicit NameMatcher(std::string_view name);
  NameMatcher(NameMatcher&&) noexcept;
  ~NameMatcher();

  bool operator()(std::string_view candidate) const;

 private:
  std::string_view name_;
  bool ascii_;
  std::unique_ptr<re2::RE2> re_;
};

// Counts of element names, each distinct name kept once.
class NameCounts {
 public:
  void add(std::string_view name);
  std::vector<ElementCount> counts() const;

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t at = 0;  // of the name in names_
    size_t len = 0;
    int64_t count = 0;  // 0 in an empty slot
  };

  void rehash(size_t size);

  std::vector<Slot> slots_;  // open addressing, at most half full
  size_t used_ = 0;
  std::string names_;
};

// Highest count first, ascending byte order among equal counts.
void sortCounts(std::vector<ElementCount>& counts);

// Path's error for a root that does not match the path's first piece.
std::string rootMismatch(std::string_view piece, std::string_view root);

// Path's error for an element name without a child matching piece; children are the distinct
// names of its children.
template <typename Names>
std::string noChild(std::string_view name, std::string_view piece, const Names& children) {
  std::string available;
  for (std::string_view n : children) {
    if (!available.empty()) available += ", ";
    available += n;
  }
  if (available.empty()) available = "(none — this element is a leaf)";
  return core::Quote(name) + " has no child " + core::Quote(piece) + ". Available: " + available;
}

// The pieces of a dotted path: split at every ".".
std::vector<std::string> splitPath(std::string_view path);

// Builds a tree from the events of a tokenizer: the element started first becomes the root, at
// nesting base within the document (0 for a whole document), so the depth limit counts from
// the document's root.
struct Builder {
  struct Frame {
    Node* node = nullptr;
    Node* lastChild = nullptr;
    std::string text;
  };

  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Ends the current run of character data: trimmed, it joins the open element's text.
  void flushText();
  // A start tag. Returns false when the document must end before this element: it is nested
  // deeper than kMaxDepth, or too long for the tree's 32-bit offsets.
  bool start(const char* name, const char** atts);
  void end();
  void text(std::string_view t);
  // The tree read so far, elements left open keeping their text; or "no XML elements found".
  core::Result<Tree> finish();

  std::unique_ptr<Tree::Store> store;
  Node* root = nullptr;
  size_t base = 0;
  std::vector<Frame> frames;  // frames[0 .. depth) are the open elements
  size_t depth = 0;
  std::string run;  // character data since the last markup
  std::vector<std::pair<const char*, std::string_view>> attrs;  // of the current start tag

 private:
  void closeFrame();
};

}  // namespace tessaly::xmltree::detail
