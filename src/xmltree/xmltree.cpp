#include "xmltree/xmltree.h"

#include <expat.h>
#include <re2/re2.h>

#if defined(__linux__)
#ifdef __linux__
#include <sys/mman.h>
#endif
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"

namespace tessaly::xmltree {

static_assert(std::is_trivially_destructible_v<Node>);
static_assert(std::is_trivially_destructible_v<Attribute>);

// Builds parsed nodes; the only writer of the fields that readers see.
namespace detail {
struct Linker {
  // A node named name at mem (aligned for Node), with room after it for its attributes.
  static Node* node(void* mem, const char* name) {
    Node* n = new (mem) Node();
    n->name_ = name;
    return n;
  }
  // The node's attributes: (counted name, value) pairs, the values' bytes copied to values,
  // which has room for all of them.
  static void setAttrs(Node& n, std::span<const std::pair<const char*, std::string_view>> attrs,
                       char* values) {
    auto* arr = reinterpret_cast<char*>(&n + 1);
    for (size_t i = 0; i < attrs.size(); ++i) {
      auto* a = new (arr + i * sizeof(Attribute)) Attribute();
      a->name_ = attrs[i].first;
      a->valueLen_ = static_cast<uint32_t>(attrs[i].second.size());
      a->valueOffset_ = static_cast<uint32_t>(values - reinterpret_cast<char*>(a));
      if (!attrs[i].second.empty()) {
        std::memcpy(values, attrs[i].second.data(), attrs[i].second.size());
      }
      values += attrs[i].second.size();
    }
    n.attrCount_ = static_cast<uint32_t>(attrs.size());
  }
  static void setText(Node& n, const char* text) { n.text_ = text; }
  static void append(Node& parent, Node& child, Node*& lastChild) {
    if (lastChild != nullptr) {
      lastChild->next_ = &child;
    } else {
      parent.first_ = &child;
    }
    ++parent.childCount_;
    lastChild = &child;
  }
};
}  // namespace detail

std::optional<std::string_view> Node::Attr(std::string_view name) const {
  for (const Attribute& a : Attrs()) {
    if (a.Name() == name) return a.Value();
  }
  return std::nullopt;
}

std::vector<std::string_view> Node::AttrOrder() const {
  std::vector<std::string_view> names;
  names.reserve(attrCount_);
  for (const Attribute& a : Attrs()) names.push_back(a.Name());
  return names;
}

namespace {

// A hash of a name, reading it in whole words (names are short: a call to copy a tail of
// unknown length would cost more than the rest).
uint64_t hashName(std::string_view s) {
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

}  // namespace

// Storage of one document: a bump allocator for nodes, attribute arrays and texts, and the
// set of interned names (element and attribute names repeat throughout a document, so each
// distinct name is kept once and equal names share one address).
//
// Blocks grow from small (a short document stays small) to kBigBlock; on Linux big blocks are
// mapped at a huge-page boundary and offered for transparent huge pages, as a large export
// fills hundreds of megabytes and would otherwise take one page fault per 4 KiB.
struct Tree::Store {
  static constexpr size_t kFirstBlock = 16 * 1024;
  static constexpr size_t kBigBlock = 2 * 1024 * 1024;

  struct Block {
    char* mem = nullptr;
    size_t size = 0;
    bool mapped = false;
  };

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    for (const Block& b : blocks) {
      if (b.mapped) {
        unmap(b);
      } else {
        ::operator delete(b.mem);
      }
    }
  }

  // n bytes aligned to align (a power of two, at most alignof(std::max_align_t)). Throws
  // std::bad_alloc when memory runs out.
  void* alloc(size_t n, size_t align) {
    size_t pad = -reinterpret_cast<uintptr_t>(cur) & (align - 1);
    if (pad + n > left) [[unlikely]]
      return allocSlow(n);
    char* p = cur + pad;
    cur = p + n;
    left -= pad + n;
    return p;
  }

  // s kept as a counted text (see detail::counted); at most UINT32_MAX bytes of it.
  const char* counted(std::string_view s) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.size(), UINT32_MAX));
    char* p = static_cast<char*>(alloc(sizeof n + n, alignof(uint32_t)));
    std::memcpy(p, &n, sizeof n);
    if (n > 0) std::memcpy(p + sizeof n, s.data(), n);
    return p + sizeof n;
  }

  // The kept counted copy of s: the same address for equal names.
  const char* intern(std::string_view s) {
    const uint64_t h = hashName(s);
    if (2 * (used + 1) > slots.size()) rehash(slots.empty() ? 64 : 2 * slots.size());
    const size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.name == nullptr) {
        slot = {counted(s), h};
        ++used;
        return slot.name;
      }
      if (slot.hash == h && detail::counted(slot.name) == s) return slot.name;
    }
  }

 private:
  struct Slot {
    const char* name = nullptr;  // counted; null in an empty slot
    uint64_t hash = 0;
  };

  void rehash(size_t size) {
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(size));
    for (const Slot& slot : old) {
      if (slot.name == nullptr) continue;
      size_t i = slot.hash & (size - 1);
      while (slots[i].name != nullptr) i = (i + 1) & (size - 1);
      slots[i] = slot;
    }
  }

  // n bytes when the current block lacks room: from a new current block, twice the size of
  // the last up to kBigBlock, or from a block of their own when they would fill more than a
  // quarter of that (the current block then stays in use). New blocks are aligned for any type.
  void* allocSlow(size_t n) {
    const size_t size = blocks.empty() ? kFirstBlock : std::min(2 * lastSize, kBigBlock);
    if (n > size / 4) {
      blocks.push_back({static_cast<char*>(::operator new(n)), n, false});
      return blocks.back().mem;
    }
    Block b;
    if (size == kBigBlock) b = mapHuge();
    if (b.mem == nullptr) b = {static_cast<char*>(::operator new(size)), size, false};
    blocks.push_back(b);
    lastSize = b.size;
    cur = b.mem + n;
    left = b.size - n;
    return b.mem;
  }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A kBigBlock-sized block at a kBigBlock boundary, or none when mapping fails.
  static Block mapHuge() {
    void* m =
        ::mmap(nullptr, 2 * kBigBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return {};
    char* base = static_cast<char*>(m);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kBigBlock - 1) &
                                            ~(uintptr_t{kBigBlock} - 1));
    if (aligned > base) ::munmap(base, static_cast<size_t>(aligned - base));
    char* tail = aligned + kBigBlock;
    if (tail < base + 2 * kBigBlock) {
      ::munmap(tail, static_cast<size_t>(base + 2 * kBigBlock - tail));
    }
    ::madvise(aligned, kBigBlock, MADV_HUGEPAGE);  // advice only: failure changes nothing
    return {aligned, kBigBlock, true};
  }
  static void unmap(const Block& b) { ::munmap(b.mem, b.size); }
#else
  static Block mapHuge() { return {}; }
  static void unmap(const Block&) {}
#endif

  std::vector<Block> blocks;
  char* cur = nullptr;
  size_t left = 0;
  size_t lastSize = 0;      // of the last current block
  std::vector<Slot> slots;  // open addressing, at most half full
  size_t used = 0;          // filled slots
};

Tree::Tree(std::unique_ptr<Store> store, const Node* root)
    : store_(std::move(store)), root_(root) {}
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

namespace {

// The local part of a name "prefix:local"; the whole name unless it holds exactly one colon
// with text on both sides.
std::string_view localName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  if (name.find(':', colon + 1) != std::string_view::npos) return name;
  return name.substr(colon + 1);
}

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

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Matches names against one name under simple Unicode case folding. ASCII pairs compare
// directly; any other pair goes through RE2's case folding, which follows the simple folding
// orbits of Unicode (so the Kelvin sign matches k, and the long s matches S).
class NameMatcher {
 public:
  explicit NameMatcher(std::string_view name) : name_(name), ascii_(isASCII(name)) {
    RE2::Options opts;
    opts.set_log_errors(false);
    re_ = std::make_unique<RE2>("(?i)" + RE2::QuoteMeta(name), opts);
    if (!re_->ok()) re_.reset();
  }

  bool operator()(std::string_view candidate) const {
    if (candidate == name_) return true;
    if (ascii_ && isASCII(candidate)) return asciiEqualFold(name_, candidate);
    return re_ != nullptr && RE2::FullMatch(candidate, *re_);
  }

 private:
  std::string_view name_;
  bool ascii_;
  std::unique_ptr<RE2> re_;
};

// Calls visit for node and every descendant, depth first, parent before children, without
// recursion.
template <typename Visit>
void walk(const Node& node, Visit visit) {
  visit(node);
  std::vector<ChildList::iterator> stack;
  if (!node.Children().empty()) stack.push_back(node.Children().begin());
  while (!stack.empty()) {
    ChildList::iterator& it = stack.back();
    if (it == ChildList::iterator()) {
      stack.pop_back();
      continue;
    }
    const Node& n = *it;
    ++it;
    visit(n);
    if (!n.Children().empty()) stack.push_back(n.Children().begin());
  }
}

}  // namespace

namespace {

// Tokenizer state common to every reader: the expat parser, whose user data is always a
// pointer to this part of the reader's state, and whether it has stopped or finished.
struct Reading {
  XML_Parser xml = nullptr;
  bool stopped = false;
  bool finished = false;

  Reading() = default;
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    if (xml != nullptr) XML_ParserFree(xml);
  }

  // Creates the tokenizer with this as its user data and the encoding rule in force. Out of
  // memory, the document reads as empty.
  void open() {
    xml = XML_ParserCreate("UTF-8");
    if (xml == nullptr) {
      stopped = true;
      return;
    }
    XML_SetUserData(xml, this);
    XML_SetXmlDeclHandler(xml, onDecl);
  }

  // Ends the document here, as a tokenizer error would.
  void stop() {
    if (!stopped) XML_StopParser(xml, XML_FALSE);
    stopped = true;
  }

  bool feed(std::string_view bytes) {
    if (stopped || finished) return false;
    while (!bytes.empty()) {
      size_t n = std::min<size_t>(bytes.size(), INT_MAX / 2);
      if (XML_Parse(xml, bytes.data(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
        stopped = true;
        return false;
      }
      bytes.remove_prefix(n);
    }
    return true;
  }

  void finish() {
    if (!stopped && !finished) {
      if (XML_Parse(xml, nullptr, 0, XML_TRUE) != XML_STATUS_OK) stopped = true;
    }
    finished = true;
  }

  // The reader state S (derived from Reading) behind a handler's user data.
  template <typename S>
  static S& of(void* userData) {
    return static_cast<S&>(*static_cast<Reading*>(userData));
  }

  static void onDecl(void* s, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding != nullptr && !asciiEqualFold(encoding, "utf-8")) {
      static_cast<Reading*>(s)->stop();
    }
  }
};

}  // namespace

namespace detail {

// Builds a tree from the events of a tokenizer: the element started first becomes the root, at
// nesting base within the document (0 for a whole document), so the depth limit counts from
// the document's root.
struct Builder {
  struct Frame {
    Node* node = nullptr;
    Node* lastChild = nullptr;
    std::string text;
  };

  std::unique_ptr<Tree::Store> store = std::make_unique<Tree::Store>();
  Node* root = nullptr;
  size_t base = 0;
  std::vector<Frame> frames;  // frames[0 .. depth) are the open elements
  size_t depth = 0;
  std::string run;  // character data since the last markup
  std::vector<std::pair<const char*, std::string_view>> attrs;  // of the current start tag

  // Ends the current run of character data: trimmed, it joins the open element's text.
  void flushText() {
    if (run.empty()) return;
    std::string_view t = core::TrimSpace(run);
    if (!t.empty() && depth > 0) frames[depth - 1].text.append(t);
    run.clear();
  }

  void closeFrame() {
    Frame& f = frames[depth - 1];
    if (!f.text.empty()) detail::Linker::setText(*f.node, store->counted(f.text));
    f.text.clear();
    --depth;
  }

  // A start tag. Returns false when the document must end before this element: it is nested
  // deeper than kMaxDepth, or too long for the tree's 32-bit offsets.
  bool start(const char* name, const char** atts) {
    flushText();
    if (base + depth >= kMaxDepth) return false;
    // The attributes by interned local name. The tokenizer refuses a name written twice, so
    // only names that lost a prefix can repeat: the first position is kept with the last value.
    attrs.clear();
    size_t valueBytes = 0;
    bool prefixed = false;
    for (const char** a = atts; a[0] != nullptr; a += 2) {
      const std::string_view full(a[0]);
      const std::string_view local = localName(full);
      const char* attrName = store->intern(local);
      const std::string_view value(a[1]);
      valueBytes += value.size();
      prefixed = prefixed || local.size() != full.size();
      auto same = prefixed ? std::find_if(attrs.begin(), attrs.end(),
                                          [&](const auto& kv) { return kv.first == attrName; })
                           : attrs.end();
      if (same != attrs.end()) {
        valueBytes -= same->second.size();
        same->second = value;
      } else {
        attrs.emplace_back(attrName, value);
      }
    }
    // The node, its attributes and their values in one piece.
    static_assert(sizeof(Node) % alignof(Attribute) == 0);
    const size_t fixed = sizeof(Node) + attrs.size() * sizeof(Attribute);
    if (valueBytes > UINT32_MAX - fixed) return false;
    char* mem = static_cast<char*>(store->alloc(fixed + valueBytes, alignof(Node)));
    Node* node = detail::Linker::node(mem, store->intern(localName(name)));
    if (!attrs.empty()) detail::Linker::setAttrs(*node, attrs, mem + fixed);

    if (depth > 0) {
      Frame& parent = frames[depth - 1];
      detail::Linker::append(*parent.node, *node, parent.lastChild);
    } else if (root == nullptr) {
      root = node;
    }
    if (depth == frames.size()) frames.emplace_back();
    Frame& f = frames[depth++];
    f.node = node;
    f.lastChild = nullptr;
    f.text.clear();
    return true;
  }

  void end() {
    flushText();
    if (depth > 0) closeFrame();
  }

  void text(std::string_view t) {
    if (depth == 0) return;
    // A run's leading white space is trimmed anyway; most runs between elements are nothing else.
    if (run.empty()) {
      size_t i = 0;
      while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
      t.remove_prefix(i);
    }
    run.append(t);
  }

  // The tree read so far, elements left open keeping their text; or "no XML elements found".
  core::Result<Tree> finish() {
    flushText();
    while (depth > 0) closeFrame();
    if (root == nullptr) return core::Fail("no XML elements found");
    return Tree(std::move(store), root);
  }
};

}  // namespace detail

namespace {

using detail::Builder;

// Hands the tokenizer's events to a Builder while S::building() holds. S derives from Reading
// and has a member b (the Builder) and building().
template <typename S>
struct BuildEvents {
  static void onText(void* p, const XML_Char* text, int len) {
    S& s = Reading::of<S>(p);
    if (s.building()) s.b.text(std::string_view(text, static_cast<size_t>(len)));
  }
  static void onMarkup(void* p) {
    S& s = Reading::of<S>(p);
    if (s.building()) s.b.flushText();
  }
  static void onComment(void* p, const XML_Char*) { onMarkup(p); }
  static void onPI(void* p, const XML_Char*, const XML_Char*) { onMarkup(p); }

  static void set(XML_Parser xml) {
    if (xml == nullptr) return;
    XML_SetCharacterDataHandler(xml, onText);
    XML_SetCommentHandler(xml, onComment);
    XML_SetProcessingInstructionHandler(xml, onPI);
    XML_SetCdataSectionHandler(xml, onMarkup, onMarkup);
  }
};

// Counts of element names, each distinct name kept once.
class NameCounts {
 public:
  void add(std::string_view name) {
    const uint64_t h = hashName(name);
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
      if (slot.hash == h && std::string_view(names_).substr(slot.at, slot.len) == name) {
        ++slot.count;
        return;
      }
    }
  }

  std::vector<ElementCount> counts() const {
    std::vector<ElementCount> out;
    out.reserve(used_);
    for (const Slot& slot : slots_) {
      if (slot.count > 0) out.push_back({names_.substr(slot.at, slot.len), slot.count});
    }
    return out;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t at = 0;  // of the name in names_
    size_t len = 0;
    int64_t count = 0;  // 0 in an empty slot
  };

  void rehash(size_t size) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    for (const Slot& slot : old) {
      if (slot.count == 0) continue;
      size_t i = slot.hash & (size - 1);
      while (slots_[i].count != 0) i = (i + 1) & (size - 1);
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;  // open addressing, at most half full
  size_t used_ = 0;
  std::string names_;
};

// Highest count first, ascending byte order among equal counts.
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
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    pieces.emplace_back(
        path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return pieces;
}

}  // namespace

struct Parser::State : Reading {
  Builder b;

  bool building() const { return true; }

  static void onStart(void* p, const XML_Char* name, const XML_Char** atts) {
    State& s = of<State>(p);
    if (s.stopped) {
      s.b.flushText();
      return;
    }
    if (!s.b.start(name, atts)) s.stop();
  }
  static void onEnd(void* p, const XML_Char*) { of<State>(p).b.end(); }
};

Parser::Parser() : s_(std::make_unique<State>()) {
  s_->open();
  if (s_->xml == nullptr) return;
  XML_SetElementHandler(s_->xml, State::onStart, State::onEnd);
  BuildEvents<State>::set(s_->xml);
}

Parser::~Parser() = default;

bool Parser::Feed(std::string_view bytes) { return s_->feed(bytes); }

core::Result<Tree> Parser::Finish() {
  s_->finish();
  return s_->b.finish();
}

core::Result<Tree> Parse(std::string_view bytes) {
  Parser p;
  p.Feed(bytes);
  return p.Finish();
}

// Counts start tags only: no character data, comment or processing instruction handlers, so
// the tokenizer does no more than it must. The 32-bit limit of a tree's start tag cannot be
// reached here: expat holds a whole start tag in one buffer of at most INT_MAX bytes.
struct InventoryReader::State : Reading {
  NameCounts counts;
  std::string root;
  bool rootFound = false;
  size_t depth = 0;

  static void onStart(void* p, const XML_Char* name, const XML_Char**) {
    State& s = of<State>(p);
    if (s.stopped) return;
    if (s.depth >= kMaxDepth) {
      s.stop();
      return;
    }
    const std::string_view local = localName(name);
    s.counts.add(local);
    if (s.depth == 0 && !s.rootFound) {
      s.root = local;
      s.rootFound = true;
    }
    ++s.depth;
  }
  static void onEnd(void* p, const XML_Char*) {
    State& s = of<State>(p);
    if (s.depth > 0) --s.depth;
  }
};

InventoryReader::InventoryReader() : s_(std::make_unique<State>()) {
  s_->open();
  if (s_->xml != nullptr) XML_SetElementHandler(s_->xml, State::onStart, State::onEnd);
}

InventoryReader::~InventoryReader() = default;

bool InventoryReader::Feed(std::string_view bytes) { return s_->feed(bytes); }

core::Result<DocumentInventory> InventoryReader::Finish() {
  s_->finish();
  if (!s_->rootFound) return core::Fail("no XML elements found");
  DocumentInventory inv{std::move(s_->root), s_->counts.counts()};
  sortCounts(inv.Counts);
  return inv;
}

// Follows the path while reading: the elements on the path so far are open at levels
// 0 .. onPath-1 (each the first child of the one before that matches its piece); once the last
// piece's element starts, its events go to the Builder until it ends.
struct PathReader::State : Reading {
  enum Phase { kSeeking, kBuilding, kDone, kFailed };

  std::vector<std::string> pieces;
  std::vector<NameMatcher> match;  // one per piece
  Phase phase = kSeeking;
  std::string failure;  // for kFailed
  bool rootFound = false;
  size_t depth = 0;                    // open elements
  size_t onPath = 0;                   // open elements on the path
  std::vector<std::string> pathNames;  // their local names
  // The distinct child names, in order of first appearance, of the deepest element on the path.
  std::vector<std::string> childNames;
  std::unordered_set<std::string> seen;
  size_t target = 0;  // the level of the subtree's root, while building
  Builder b;

  explicit State(std::string_view path) : pieces(splitPath(path)) {
    match.reserve(pieces.size());
    for (const std::string& p : pieces) match.emplace_back(p);
  }

  bool building() const { return phase == kBuilding; }

  void fail(std::string message) {
    phase = kFailed;
    failure = std::move(message);
    stop();
  }

  // The element at level depth starts the subtree.
  void beginSubtree(const char* name, const char** atts) {
    phase = kBuilding;
    target = depth;
    b.base = depth;
    ++depth;
    // The depth was checked already; a start tag too long for the tree ends the document.
    if (!b.start(name, atts)) stop();
  }

  static void onStart(void* p, const XML_Char* name, const XML_Char** atts) {
    State& s = of<State>(p);
    if (s.stopped) return;
    if (s.phase == kBuilding) {
      ++s.depth;
      if (!s.b.start(name, atts)) s.stop();
      return;
    }
    if (s.depth >= kMaxDepth) {
      s.stop();
      return;
    }
    const std::string_view local = localName(name);
    if (s.depth == 0) {
      s.rootFound = true;
      if (!s.match[0](local)) return s.fail(rootMismatch(s.pieces[0], local));
      s.onPath = 1;
      s.pathNames.emplace_back(local);
      if (s.pieces.size() == 1) return s.beginSubtree(name, atts);
    } else if (s.depth == s.onPath) {  // a child of the deepest element on the path
      if (s.seen.emplace(local).second) s.childNames.emplace_back(local);
      if (s.match[s.onPath](local)) {
        ++s.onPath;
        s.pathNames.emplace_back(local);
        s.childNames.clear();
        s.seen.clear();
        if (s.onPath == s.pieces.size()) return s.beginSubtree(name, atts);
      }
    }
    ++s.depth;
  }

  static void onEnd(void* p, const XML_Char*) {
    State& s = of<State>(p);
    if (s.stopped || s.depth == 0) return;
    --s.depth;
    if (s.phase == kBuilding) {
      s.b.end();
      if (s.depth == s.target) {
        s.phase = kDone;
        s.stop();
      }
    } else if (s.depth + 1 == s.onPath) {  // the deepest element on the path ended unmatched
      s.fail(s.unmatched());
    }
  }

  // Path's error for the deepest element on the path, as far as its children were read.
  std::string unmatched() const { return noChild(pathNames.back(), pieces[onPath], childNames); }
};

PathReader::PathReader(std::string_view path) : s_(std::make_unique<State>(path)) {
  s_->open();
  if (s_->xml == nullptr) return;
  XML_SetElementHandler(s_->xml, State::onStart, State::onEnd);
  BuildEvents<State>::set(s_->xml);
}

PathReader::~PathReader() = default;

bool PathReader::Feed(std::string_view bytes) { return s_->feed(bytes); }

bool PathReader::RootFound() const { return s_->rootFound; }

core::Result<Tree> PathReader::Finish() {
  State& s = *s_;
  s.finish();
  if (!s.rootFound) return core::Fail("no XML elements found");
  switch (s.phase) {
    case State::kFailed:
      return core::Fail(s.failure);
    case State::kSeeking:  // the input ended with the path's element not yet started
      return core::Fail(s.unmatched());
    default:
      return s.b.finish();
  }
}

bool eq(std::string_view a, std::string_view b) { return NameMatcher(a)(b); }

std::vector<const Node*> FindAll(const Node& node, std::string_view name) {
  NameMatcher match(name);
  // Names are interned per tree, so a name's answer is remembered by its address.
  std::unordered_map<const char*, bool> seen;
  std::vector<const Node*> found;
  walk(node, [&](const Node& n) {
    auto [it, fresh] = seen.try_emplace(n.Name().data(), false);
    if (fresh) it->second = match(n.Name());
    if (it->second) found.push_back(&n);
  });
  return found;
}

std::vector<ElementCount> Inventory(const Node& node) {
  std::unordered_map<std::string_view, int64_t> counts;
  walk(node, [&](const Node& n) { ++counts[n.Name()]; });
  std::vector<ElementCount> out;
  out.reserve(counts.size());
  for (const auto& [name, count] : counts) out.push_back({std::string(name), count});
  sortCounts(out);
  return out;
}

const Node* Child(const Node& node, std::string_view name) {
  NameMatcher match(name);
  for (const Node& c : node.Children()) {
    if (match(c.Name())) return &c;
  }
  return nullptr;
}

std::vector<std::string_view> childNames(const Node& node) {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  for (const Node& c : node.Children()) {
    if (seen.insert(c.Name()).second) names.push_back(c.Name());
  }
  return names;
}

core::Result<const Node*> Path(const Node& node, std::string_view path) {
  const std::vector<std::string> pieces = splitPath(path);
  if (!eq(pieces[0], node.Name())) return core::Fail(rootMismatch(pieces[0], node.Name()));
  const Node* cur = &node;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const Node* next = Child(*cur, pieces[i]);
    if (next == nullptr) return core::Fail(noChild(cur->Name(), pieces[i], childNames(*cur)));
    cur = next;
  }
  return cur;
}

nlohmann::json Map(const Node& node) {
  nlohmann::json m = nlohmann::json::object();
  for (const Attribute& a : node.Attrs()) m[std::string(a.Name())] = std::string(a.Value());
  if (!node.Text().empty()) m["#text"] = std::string(node.Text());

  std::vector<std::pair<std::string_view, std::vector<const Node*>>> groups;
  std::unordered_map<std::string_view, size_t> index;
  for (const Node& c : node.Children()) {
    auto [it, fresh] = index.try_emplace(c.Name(), groups.size());
    if (fresh) groups.emplace_back(c.Name(), std::vector<const Node*>{});
    groups[it->second].second.push_back(&c);
  }
  for (const auto& [name, members] : groups) {
    if (members.size() == 1) {
      m[std::string(name)] = Map(*members[0]);
    } else {
      nlohmann::json list = nlohmann::json::array();
      for (const Node* c : members) list.push_back(Map(*c));
      m[std::string(name)] = std::move(list);
    }
  }
  return m;
}

std::vector<std::string> AttrNames(std::span<const Node* const> nodes) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const Node* n : nodes) {
    for (const Attribute& a : n->Attrs()) {
      if (seen.insert(a.Name()).second) names.emplace_back(a.Name());
    }
  }
  return names;
}

}  // namespace tessaly::xmltree
