// A plain element tree of an XML document, without any schema: element and attribute names
// (local names, any namespace prefix dropped), attribute values, each element's own trimmed
// character data, and its child elements in document order. Read with a strict tokenizer
// (expat); input that breaks off or goes wrong after the first start tag still yields the tree
// read so far.
//
// Ownership: a Tree owns every node and string of its document; Node references and the
// string views inside them stay valid while the Tree lives (moving a Tree keeps them valid).
// Nodes are never changed after parsing, so a Tree may be read from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly::xmltree {

// Elements nested deeper than this end the document as a tokenizer error would (the tree read
// so far is kept), so that every walk over a tree stays well inside a thread's stack.
inline constexpr size_t kMaxDepth = 1000;

class Node;
namespace detail {
struct Linker;
struct Builder;

// A text kept in a tree's storage as its length (32 bits, native order) followed by its bytes;
// p points at the bytes, or is null for the empty text.
inline std::string_view counted(const char* p) {
  if (p == nullptr) return {};
  uint32_t n;
  std::memcpy(&n, p - sizeof n, sizeof n);
  return {p, n};
}
}  // namespace detail

// One attribute: its local name and its value. Lives only inside a Tree, right after its
// element, with its value's bytes in the same piece of storage.
class Attribute {
 public:
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;

  std::string_view Name() const { return detail::counted(name_); }
  std::string_view Value() const {
    return {reinterpret_cast<const char*>(this) + valueOffset_, valueLen_};
  }

 private:
  friend struct detail::Linker;
  Attribute() = default;
  const char* name_ = nullptr;  // counted
  uint32_t valueLen_ = 0;
  uint32_t valueOffset_ = 0;  // from this attribute to its value
};

// The children of one element, in document order.
class ChildList {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const Node* n) : n_(n) {}
    const Node& operator*() const { return *n_; }
    const Node* operator->() const { return n_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    const Node* n_ = nullptr;
  };

  ChildList(const Node* first, size_t count) : first_(first), count_(count) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  const Node* first_;
  size_t count_;
};

// One element. Lives only inside a Tree, laid out compactly (a document holds millions):
// texts as pointers into the tree's storage, the attributes right after the element.
class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The local name.
  std::string_view Name() const { return detail::counted(name_); }
  // Each attribute name once, in the order of its first appearance in the start tag.
  std::span<const Attribute> Attrs() const {
    return {std::launder(reinterpret_cast<const Attribute*>(this + 1)), attrCount_};
  }
  // Own character data: each run between markup trimmed of white space, the runs joined.
  std::string_view Text() const { return detail::counted(text_); }
  ChildList Children() const { return {first_, childCount_}; }

  // The attribute's value, or none when the element lacks it (names compared exactly).
  std::optional<std::string_view> Attr(std::string_view name) const;
  // Attribute names in the order of their first appearance in the start tag.
  std::vector<std::string_view> AttrOrder() const;

 private:
  friend class ChildList::iterator;
  friend struct detail::Linker;
  Node() = default;
  const char* name_ = nullptr;   // counted
  const char* text_ = nullptr;   // counted
  const Node* first_ = nullptr;  // first child
  const Node* next_ = nullptr;   // next sibling
  uint32_t attrCount_ = 0;
  uint32_t childCount_ = 0;
};

inline ChildList::iterator& ChildList::iterator::operator++() {
  n_ = n_->next_;
  return *this;
}

// A parsed document: owns its nodes. Movable, not copyable.
class Tree {
 public:
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

  const Node& Root() const { return *root_; }

 private:
  friend struct detail::Builder;
  struct Store;
  Tree(std::unique_ptr<Store> store, const Node* root);
  std::unique_ptr<Store> store_;
  const Node* root_ = nullptr;
};

// Reads a document fed in pieces. The input is taken as UTF-8: an XML declaration naming any
// other encoding is a tokenizer error. Comments, processing instructions and declarations are
// skipped; predefined entities and character references are decoded; CDATA counts as
// character data. Not thread-safe; one document per Parser.
class Parser {
 public:
  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Feeds the next bytes. Returns false once the tokenizer has stopped at an error; later
  // input is then ignored.
  bool Feed(std::string_view bytes);

  // Ends the input. Returns the tree when a root element was started (also when the input
  // broke off or went wrong after it); otherwise the error "no XML elements found". The Parser
  // is spent afterwards.
  core::Result<Tree> Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Parses a whole document (see Parser).
core::Result<Tree> Parse(std::string_view bytes);

// One line of an inventory.
struct ElementCount {
  std::string Name;
  int64_t Count = 0;
};

// The inventory of a whole document: its root's local name and Inventory of its root.
struct DocumentInventory {
  std::string Root;
  std::vector<ElementCount> Counts;
};

// Reads a document fed in pieces as Parser does (the same tokenizer, encoding rule, depth limit,
// and handling of input that breaks off or goes wrong) without building its tree: Finish gives
// the root's name and what Inventory of Parser's root would give. Memory stays bounded by the
// distinct names and the nesting limit, whatever the document's size. Not thread-safe; one
// document per reader.
class InventoryReader {
 public:
  InventoryReader();
  ~InventoryReader();
  InventoryReader(const InventoryReader&) = delete;
  InventoryReader& operator=(const InventoryReader&) = delete;

  // Feeds the next bytes. Returns false once the tokenizer has stopped; later input is ignored.
  bool Feed(std::string_view bytes);
  // Ends the input. The inventory, or the error "no XML elements found" (as Parser::Finish).
  // The reader is spent afterwards.
  core::Result<DocumentInventory> Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Reads a document fed in pieces as Parser does, keeping only the subtree that Path of the
// document's root and path would reach: Finish gives that element as the root of a tree of its
// own, equal to the one in Parser's tree. Memory is that of the subtree, plus the distinct child
// names of the deepest element on the path read so far. Not thread-safe; one document per reader.
class PathReader {
 public:
  explicit PathReader(std::string_view path);
  ~PathReader();
  PathReader(const PathReader&) = delete;
  PathReader& operator=(const PathReader&) = delete;

  // Feeds the next bytes. Returns false once the answer is settled (the subtree has ended, the
  // path cannot be followed, or the tokenizer has stopped); later input is then ignored.
  bool Feed(std::string_view bytes);
  // Ends the input. The subtree; or "no XML elements found" when the document has no element
  // (then RootFound is false); or the error Path gives for the tree read so far. The reader is
  // spent afterwards.
  core::Result<Tree> Finish();
  // Whether a root element was read.
  bool RootFound() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Whether two names match: equal under simple Unicode case folding (cue matches Cue).
bool eq(std::string_view a, std::string_view b);

// The node itself and all its descendants whose name matches (eq), depth first, parent before
// children.
std::vector<const Node*> FindAll(const Node& node, std::string_view name);

// Every element name of the subtree (the node included) with its count, names grouped exactly
// as written; highest count first, ascending byte order among equal counts.
std::vector<ElementCount> Inventory(const Node& node);

// Follows a dotted path: the first piece must match the node's own name, each further piece
// selects the first child that matches it. Errors: "path starts with %q, but the document root
// is %q" and "%q has no child %q. Available: %s".
core::Result<const Node*> Path(const Node& node, std::string_view path);

// The subtree as a JSON-ready map: attributes as texts, "#text" for non-empty text, children
// grouped by exact name (one child: its map; several: a list of maps in document order); a
// child group replaces an attribute of the same name.
nlohmann::json Map(const Node& node);

// The first child whose name matches (eq), or null.
const Node* Child(const Node& node, std::string_view name);

// The distinct names of the node's children in order of first appearance.
std::vector<std::string_view> childNames(const Node& node);

// The distinct attribute names of the nodes, in order of first appearance, taking the nodes in
// order and each node's attributes in their order.
std::vector<std::string> AttrNames(std::span<const Node* const> nodes);

}  // namespace tessaly::xmltree
