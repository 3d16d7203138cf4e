// Names: matching under case folding, counting, and the messages of a path that does not match.
#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "xmltree/internal.h"

namespace tessaly::xmltree::detail {

// Folds only A to Z; all other bytes must be equal as they stand. This folding never changes a
// length, so unequal sizes settle the answer.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Keeps only a view of name, whose bytes must therefore outlive the matcher. QuoteMeta makes a
// character such as "." match itself. If the pattern does not compile, re_ stays null and only the
// direct comparisons remain.
NameMatcher::NameMatcher(std::string_view name) : name_(name), ascii_(isASCII(name)) {
  RE2::Options opts;
  opts.set_log_errors(false);
  re_ = std::make_unique<RE2>("(?i)" + RE2::QuoteMeta(name), opts);
  if (!re_->ok()) re_.reset();
}
NameMatcher::NameMatcher(NameMatcher&&) noexcept = default;
NameMatcher::~NameMatcher() = default;

bool NameMatcher::operator()(std::string_view candidate) const {
  if (candidate == name_) return true;
  if (ascii_ && isASCII(candidate)) return asciiEqualFold(name_, candidate);
  return re_ != nullptr && RE2::FullMatch(candidate, *re_);
}

void NameCounts::add(std::string_view name) {
  const uint64_t h = hashName(name);
  // Probing ends only at a match or an empty slot, so room is made first. With 32 names in 64
  // slots, 2 * 33 > 64 doubles the table to 128, even when this name is already known. Sizes stay
  // powers of two, as the mask needs.
  if (2 * (used_ + 1) > slots_.size()) rehash(slots_.empty() ? 64 : 2 * slots_.size());
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.count == 0) {
      slot = {h, names_.size(), name.size(), 1};
      names_.append(name);
      ++used_;
      return;
    }
    // Equal hashes do not prove equal names, so the bytes decide. Slots hold offsets because
    // names_ may move as it grows.
    if (slot.hash == h && std::string_view(names_).substr(slot.at, slot.len) == name) {
      ++slot.count;
      return;
    }
  }
}

std::vector<ElementCount> NameCounts::counts() const {
  std::vector<ElementCount> out;
  out.reserve(used_);
  for (const Slot& slot : slots_) {
    if (slot.count > 0) out.push_back({names_.substr(slot.at, slot.len), slot.count});
  }
  return out;
}

// The size must be a power of two above the number of names. The old names are distinct, so their
// stored hashes place them without comparing text.
void NameCounts::rehash(size_t size) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
  for (const Slot& slot : old) {
    if (slot.count == 0) continue;
    size_t i = slot.hash & (size - 1);
    while (slots_[i].count != 0) i = (i + 1) & (size - 1);
    slots_[i] = slot;
  }
}

void sortCounts(std::vector<ElementCount>& counts) {
  std::sort(counts.begin(), counts.end(), [](const ElementCount& a, const ElementCount& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return a.Name < b.Name;
  });
}

std::string rootMismatch(std::string_view piece, std::string_view root) {
  return "path starts with " + core::Quote(piece) + ", but the document root is " +
         core::Quote(root);
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> pieces;
  // Yields at least one piece, so callers may read pieces[0]: "" gives one empty piece, "a..b"
  // gives "a", "" and "b".
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    pieces.emplace_back(
        path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return pieces;
}

}  // namespace tessaly::xmltree::detail
