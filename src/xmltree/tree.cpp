// The tree's storage and its building: the bump allocator and name set of one document
// (Tree::Store), the only writer of the nodes' fields (detail::Linker) and the Builder that turns
// a tokenizer's events into nodes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "core/utf8.h"
#include "xmltree/internal.h"
#include "xmltree/xmltree.h"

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
    const uint64_t h = detail::hashName(s);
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

namespace detail {

Builder::Builder() : store(std::make_unique<Tree::Store>()) {}
Builder::~Builder() = default;

void Builder::flushText() {
  if (run.empty()) return;
  std::string_view t = core::TrimSpace(run);
  if (!t.empty() && depth > 0) frames[depth - 1].text.append(t);
  run.clear();
}

void Builder::closeFrame() {
  Frame& f = frames[depth - 1];
  if (!f.text.empty()) detail::Linker::setText(*f.node, store->counted(f.text));
  f.text.clear();
  --depth;
}

bool Builder::start(const char* name, const char** atts) {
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

void Builder::end() {
  flushText();
  if (depth > 0) closeFrame();
}

void Builder::text(std::string_view t) {
  if (depth == 0) return;
  // A run's leading white space is trimmed anyway; most runs between elements are nothing else.
  if (run.empty()) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
    t.remove_prefix(i);
  }
  run.append(t);
}

core::Result<Tree> Builder::finish() {
  flushText();
  while (depth > 0) closeFrame();
  if (root == nullptr) return core::Fail("no XML elements found");
  return Tree(std::move(store), root);
}

}  // namespace detail
}  // namespace tessaly::xmltree
