// Questions about a tree: finding elements by name or path, counting names, and the tree as a
// JSON object.
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xmltree/internal.h"
#include "xmltree/xmltree.h"

namespace tessaly::xmltree {
namespace {

using detail::NameMatcher;

// Calls visit for node and every descendant, depth first, parent before children, without
// recursion.
template <typename Visit>
void walk(const Node& node, Visit visit) {
  visit(node);
  // One iterator per open level, each at the next sibling to visit; a default-constructed iterator
  // marks the end of a list.
  std::vector<ChildList::iterator> stack;
  if (!node.Children().empty()) stack.push_back(node.Children().begin());
  while (!stack.empty()) {
    ChildList::iterator& it = stack.back();
    if (it == ChildList::iterator()) {
      stack.pop_back();
      continue;
    }
    const Node& n = *it;
    // Advance before the push below: it refers into stack, and push_back may move the elements.
    ++it;
    visit(n);
    if (!n.Children().empty()) stack.push_back(n.Children().begin());
  }
}

}  // namespace

bool eq(std::string_view a, std::string_view b) { return NameMatcher(a)(b); }

std::vector<const Node*> FindAll(const Node& node, std::string_view name) {
  NameMatcher match(name);
  // Names are interned per tree, so a name's answer is remembered by its address.
  std::unordered_map<const char*, bool> seen;
  std::vector<const Node*> found;
  walk(node, [&](const Node& n) {
    // The false is a placeholder; only a name's first occurrence runs the matcher, later ones
    // reuse its answer.
    auto [it, fresh] = seen.try_emplace(n.Name().data(), false);
    if (fresh) it->second = match(n.Name());
    if (it->second) found.push_back(&n);
  });
  return found;
}

// Counts node itself too, and by exact bytes: "Item" and "item" are separate entries. The map has
// no useful order, so the result is sorted.
std::vector<ElementCount> Inventory(const Node& node) {
  std::unordered_map<std::string_view, int64_t> counts;
  walk(node, [&](const Node& n) { ++counts[n.Name()]; });
  std::vector<ElementCount> out;
  out.reserve(counts.size());
  for (const auto& [name, count] : counts) out.push_back({std::string(name), count});
  detail::sortCounts(out);
  return out;
}

const Node* Child(const Node& node, std::string_view name) {
  NameMatcher match(name);
  for (const Node& c : node.Children()) {
    if (match(c.Name())) return &c;
  }
  return nullptr;
}

// The views point at the names of the children, so they are valid no longer than the tree.
std::vector<std::string_view> childNames(const Node& node) {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  for (const Node& c : node.Children()) {
    if (seen.insert(c.Name()).second) names.push_back(c.Name());
  }
  return names;
}

// The first piece must match node itself; each later piece moves to the first matching child.
// There is no backtracking: for "a.b.c", if the first b has no c, the path fails even when a
// second b has one. PathReader follows the same rule while reading.
core::Result<const Node*> Path(const Node& node, std::string_view path) {
  const std::vector<std::string> pieces = detail::splitPath(path);
  if (!eq(pieces[0], node.Name())) return core::Fail(detail::rootMismatch(pieces[0], node.Name()));
  const Node* cur = &node;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const Node* next = Child(*cur, pieces[i]);
    if (next == nullptr)
      return core::Fail(detail::noChild(cur->Name(), pieces[i], childNames(*cur)));
    cur = next;
  }
  return cur;
}

// Recurses once per nesting level. Attributes are written first, then "#text", then children, and
// a later write to the same key replaces the earlier one. An element with none of these becomes
// {}.
nlohmann::json Map(const Node& node) {
  nlohmann::json m = nlohmann::json::object();
  for (const Attribute& a : node.Attrs()) m[std::string(a.Name())] = std::string(a.Value());
  if (!node.Text().empty()) m["#text"] = std::string(node.Text());

  std::vector<std::pair<std::string_view, std::vector<const Node*>>> groups;
  // Maps a name to its position in groups, which stays valid while groups grows.
  std::unordered_map<std::string_view, size_t> index;
  for (const Node& c : node.Children()) {
    auto [it, fresh] = index.try_emplace(c.Name(), groups.size());
    if (fresh) groups.emplace_back(c.Name(), std::vector<const Node*>{});
    groups[it->second].second.push_back(&c);
  }
  for (const auto& [name, members] : groups) {
    // The shape depends on the count: <a><b>x</b><c/><b/></a> gives "b" as an array of two objects
    // and "c" as a single object.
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

// Names come in order of first appearance, distinct by exact bytes. They are copied, so the result
// does not depend on the nodes' lifetime.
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
