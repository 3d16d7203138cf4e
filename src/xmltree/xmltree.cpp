#include "xmltree/xmltree.h"

#include <expat.h>
#include <re2/re2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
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

// Links parsed nodes; the only writer of the fields that readers see as a child list.
namespace detail {
struct Linker {
  static uint32_t len(size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)); }

  static void setName(Node& n, std::string_view name) {
    n.name_ = name.data();
    n.nameLen_ = len(name.size());
  }
  static void setText(Node& n, std::string_view text) {
    n.text_ = text.data();
    n.textLen_ = len(text.size());
  }
  static void setAttrs(Node& n, const Attribute* attrs, size_t count) {
    n.attrs_ = attrs;
    n.attrCount_ = len(count);
  }
  static Attribute attribute(std::string_view name, std::string_view value) {
    Attribute a;
    a.name_ = name.data();
    a.nameLen_ = len(name.size());
    a.value_ = value.data();
    a.valueLen_ = len(value.size());
    return a;
  }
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
// set of interned names (element and attribute names repeat throughout a document).
struct Tree::Store {
  static constexpr size_t kBlock = 256 * 1024;

  std::vector<std::unique_ptr<char[]>> blocks;
  char* cur = nullptr;
  size_t left = 0;
  std::unordered_set<std::string_view> names;

  void* alloc(size_t n, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
    if (cur == nullptr || pad + n > left) {
      size_t size = std::max(kBlock, n + align);
      blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
      cur = blocks.back().get();
      left = size;
      pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
    }
    char* p = cur + pad;
    cur = p + n;
    left -= pad + n;
    return p;
  }

  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(alloc(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  std::string_view intern(std::string_view s) {
    auto it = names.find(s);
    if (it != names.end()) return *it;
    std::string_view kept = copy(s);
    names.insert(kept);
    return kept;
  }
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
  std::vector<std::pair<std::string_view, const char*>> attrs;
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
    if (!f.text.empty()) detail::Linker::setText(*f.node, store->copy(f.text));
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
    Node* node = new (store->alloc(sizeof(Node), alignof(Node))) Node{};
    detail::Linker::setName(*node, store->intern(localName(name)));

    attrs.clear();
    for (const char** a = atts; a[0] != nullptr; a += 2) {
      std::string_view local = localName(a[0]);
      auto same = std::find_if(attrs.begin(), attrs.end(),
                               [&](const auto& kv) { return kv.first == local; });
      if (same != attrs.end()) {
        same->second = a[1];
      } else {
        attrs.emplace_back(local, a[1]);
      }
    }
    if (!attrs.empty()) {
      auto* arr = static_cast<Attribute*>(
          store->alloc(sizeof(Attribute) * attrs.size(), alignof(Attribute)));
      for (size_t i = 0; i < attrs.size(); ++i) {
        new (&arr[i]) Attribute(
            detail::Linker::attribute(store->intern(attrs[i].first), store->copy(attrs[i].second)));
      }
      detail::Linker::setAttrs(*node, arr, attrs.size());
    }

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
