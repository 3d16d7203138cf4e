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

  // A hash of a name, reading it in whole words (names are short: a call to copy a tail of
  // unknown length would cost more than the rest).
  static uint64_t hashName(std::string_view s) {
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

struct Parser::State {
  struct Frame {
    Node* node = nullptr;
    Node* lastChild = nullptr;
    std::string text;
  };

  XML_Parser xml = nullptr;
  std::unique_ptr<Tree::Store> store = std::make_unique<Tree::Store>();
  Node* root = nullptr;
  std::vector<Frame> frames;  // frames[0 .. depth) are the open elements
  size_t depth = 0;
  std::string run;  // character data since the last markup
  std::vector<std::pair<const char*, std::string_view>> attrs;  // of the current start tag
  bool stopped = false;
  bool finished = false;

  void stop() {
    if (!stopped) XML_StopParser(xml, XML_FALSE);
    stopped = true;
  }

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

  void start(const char* name, const char** atts) {
    flushText();
    if (stopped) return;
    if (depth >= kMaxDepth) {
      stop();
      return;
    }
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
    // The node, its attributes and their values in one piece. A start tag longer than the
    // attributes' 32-bit offsets can reach ends the document as a tokenizer error would.
    static_assert(sizeof(Node) % alignof(Attribute) == 0);
    const size_t fixed = sizeof(Node) + attrs.size() * sizeof(Attribute);
    if (valueBytes > UINT32_MAX - fixed) {
      stop();
      return;
    }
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
  }

  void end() {
    flushText();
    if (depth > 0) closeFrame();
  }

  static void onStart(void* s, const XML_Char* name, const XML_Char** atts) {
    static_cast<State*>(s)->start(name, atts);
  }
  static void onEnd(void* s, const XML_Char*) { static_cast<State*>(s)->end(); }
  static void onText(void* s, const XML_Char* text, int len) {
    State* st = static_cast<State*>(s);
    if (st->depth == 0) return;
    std::string_view t(text, static_cast<size_t>(len));
    // A run's leading white space is trimmed anyway; most runs between elements are nothing else.
    if (st->run.empty()) {
      size_t i = 0;
      while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
      t.remove_prefix(i);
    }
    st->run.append(t);
  }
  static void onMarkup(void* s) { static_cast<State*>(s)->flushText(); }
  static void onComment(void* s, const XML_Char*) { onMarkup(s); }
  static void onPI(void* s, const XML_Char*, const XML_Char*) { onMarkup(s); }
  static void onDecl(void* s, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding != nullptr && !asciiEqualFold(encoding, "utf-8")) {
      static_cast<State*>(s)->stop();
    }
  }
};

Parser::Parser() : s_(std::make_unique<State>()) {
  s_->xml = XML_ParserCreate("UTF-8");
  if (s_->xml == nullptr) {  // out of memory: the document reads as empty
    s_->stopped = true;
    return;
  }
  XML_SetUserData(s_->xml, s_.get());
  XML_SetElementHandler(s_->xml, State::onStart, State::onEnd);
  XML_SetCharacterDataHandler(s_->xml, State::onText);
  XML_SetCommentHandler(s_->xml, State::onComment);
  XML_SetProcessingInstructionHandler(s_->xml, State::onPI);
  XML_SetCdataSectionHandler(s_->xml, State::onMarkup, State::onMarkup);
  XML_SetXmlDeclHandler(s_->xml, State::onDecl);
}

Parser::~Parser() {
  if (s_ != nullptr && s_->xml != nullptr) XML_ParserFree(s_->xml);
}

bool Parser::Feed(std::string_view bytes) {
  if (s_->stopped || s_->finished) return false;
  while (!bytes.empty()) {
    size_t n = std::min<size_t>(bytes.size(), INT_MAX / 2);
    if (XML_Parse(s_->xml, bytes.data(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
      s_->stopped = true;
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

core::Result<Tree> Parser::Finish() {
  State& s = *s_;
  if (!s.stopped && !s.finished) {
    if (XML_Parse(s.xml, nullptr, 0, XML_TRUE) != XML_STATUS_OK) s.stopped = true;
  }
  s.finished = true;
  // Elements left open by input that broke off keep the text read so far.
  s.flushText();
  while (s.depth > 0) s.closeFrame();
  if (s.root == nullptr) return core::Fail("no XML elements found");
  return Tree(std::move(s.store), s.root);
}

core::Result<Tree> Parse(std::string_view bytes) {
  Parser p;
  p.Feed(bytes);
  return p.Finish();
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
  std::sort(out.begin(), out.end(), [](const ElementCount& a, const ElementCount& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return a.Name < b.Name;
  });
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
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    pieces.push_back(path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!eq(pieces[0], node.Name())) {
    return core::Fail("path starts with " + core::Quote(pieces[0]) + ", but the document root is " +
                      core::Quote(node.Name()));
  }
  const Node* cur = &node;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const Node* next = Child(*cur, pieces[i]);
    if (next == nullptr) {
      std::string available;
      for (std::string_view n : childNames(*cur)) {
        if (!available.empty()) available += ", ";
        available += n;
      }
      if (available.empty()) available = "(none — this element is a leaf)";
      return core::Fail(core::Quote(cur->Name()) + " has no child " + core::Quote(pieces[i]) +
                        ". Available: " + available);
    }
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
