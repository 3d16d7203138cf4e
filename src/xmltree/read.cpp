// Reading documents through the tokenizer (expat): the whole document (Parser), its element
// names only (InventoryReader), or one subtree found by its path while reading (PathReader).
#include <expat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_set>
#include <vector>

#include "xmltree/internal.h"
#include "xmltree/xmltree.h"

namespace tessaly::xmltree {
namespace {

using detail::asciiEqualFold;
using detail::Builder;
using detail::localName;
using detail::NameCounts;
using detail::NameMatcher;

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
  detail::sortCounts(inv.Counts);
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

  explicit State(std::string_view path) : pieces(detail::splitPath(path)) {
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
      if (!s.match[0](local)) return s.fail(detail::rootMismatch(s.pieces[0], local));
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
  std::string unmatched() const {
    return detail::noChild(pathNames.back(), pieces[onPath], childNames);
  }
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

}  // namespace tessaly::xmltree
