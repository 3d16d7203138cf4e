/*
 * Turns command text into show objects, and objects back into address text. Tokenize cuts a line
 * into tokens, ParseAddress groups them into segments with the help of ParseNumList, and Resolve
 * walks the segments from left to right, each one searching the show or the objects found by the
 * one before. ResolveText runs these steps on a whole string, and ToAddr goes the opposite way.
 * The two list and address parsers move the caller's token position past what they use, so a
 * command can read on from there. Malformed input comes back as an error text, while a well-formed
 * address that matches nothing gives an empty list.
 */
#include "syntax.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace tessaly::ma3sim {

namespace {

// Unused name slots are null. Only the listed spellings count, ignoring case: "Seq" is a keyword
// but "Sequ" is not, so each new abbreviation needs its own entry, with room for four.
struct KwName {
  Kw kw;
  const char* names[4];
};

// The first name is the canonical spelling.
const KwName kKeywords[] = {
    {Kw::Fixture, {"Fixture", "Fix"}},
    {Kw::Channel, {"Channel", "Chan", "Ch"}},
    {Kw::Group, {"Group", "Grp"}},
    {Kw::Sequence, {"Sequence", "Seq"}},
    {Kw::Cue, {"Cue"}},
    {Kw::Part, {"Part"}},
    {Kw::Executor, {"Executor", "Exec", "Exe"}},
    {Kw::Page, {"Page"}},
    {Kw::Macro, {"Macro", "Mac"}},
    {Kw::Preset, {"Preset", "Pres"}},
    {Kw::Stage, {"Stage"}},
    {Kw::FixtureType, {"FixtureType"}},
    {Kw::DataPool, {"DataPool"}},
    {Kw::Root, {"Root"}},
    {Kw::At, {"At"}},
    {Kw::Thru, {"Thru", "Thr"}},
    {Kw::Plus, {"+"}},
    {Kw::Minus, {"-"}},
    {Kw::Full, {"Full"}},
    {Kw::Off, {"Off"}},
    {Kw::Zero, {"Zero"}},
    {Kw::Attribute, {"Attribute", "Attr"}},
    {Kw::Clear, {"Clear", "Clr"}},
    {Kw::ClearAll, {"ClearAll"}},
    {Kw::ClearSelection, {"ClearSelection"}},
    {Kw::ClearActive, {"ClearActive"}},
    {Kw::Store, {"Store", "Sto"}},
    {Kw::Label, {"Label", "Lab"}},
    {Kw::Set, {"Set"}},
    {Kw::Property, {"Property", "Prop"}},
    {Kw::Delete, {"Delete", "Del", "Dele", "Delet"}},
    {Kw::Insert, {"Insert", "Ins"}},
    {Kw::ChangeDestination, {"ChangeDestination", "CD"}},
    {Kw::GoPlus, {"Go+", "Go"}},
    {Kw::GoMinus, {"Go-"}},
    {Kw::Goto, {"Goto"}},
    {Kw::Plugin, {"Plugin", "Plug"}},
    {Kw::Import, {"Import"}},
    {Kw::NewShow, {"NewShow"}},
    {Kw::Oops, {"Oops"}},
    {Kw::Select, {"Select", "Sel"}},
};

// Collections that can be named without a number, first in an address or below another
// object ("Stage 1 Fixtures").
const char* const kCollections[] = {"Sequences", "Macros",       "PresetPools", "Groups",  "Pages",
                                    "Patch",     "FixtureTypes", "Stages",      "Fixtures"};

bool IsCollectionName(std::string_view s) {
  for (const char* c : kCollections) {
    if (EqualsFold(c, s)) return true;
  }
  return false;
}

using Objects = std::vector<Object*>;

// Adds (op '+') or removes (op '-') items, keeping first-appearance order without repeats.
template <typename T>
void Merge(std::vector<T>& out, const std::vector<T>& items, char op) {
  if (op == '-') {
    // Removal applies to everything gathered so far, and a later '+' can bring an item back at the
    // end: 1 Thru 5 - 3 + 3 gives 1, 2, 4, 5, 3.
    std::unordered_set<T> gone(items.begin(), items.end());
    std::erase_if(out, [&](const T& x) { return gone.count(x) > 0; });
    return;
  }
  std::unordered_set<T> present(out.begin(), out.end());
  for (const T& x : items) {
    // The set also takes in each new item, so repeats within items are dropped too.
    if (present.insert(x).second) out.push_back(x);
  }
}

std::expected<double, std::string> Number(std::string_view s) {
  auto v = ParseNum(s);
  if (!v) return std::unexpected("illegal number \"" + std::string(s) + "\"");
  return *v;
}

// Children of container whose No (divided by scale) matches the list.
std::expected<Objects, std::string> SelectByNo(const Object& container, const NumList& nums,
                                               double scale) {
  Objects out;
  for (const NumItem& item : nums) {
    // An end that is not given stays infinite: "Thru 5" has no lower limit, and "Thru" alone takes
    // every child that has a number.
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    if (!item.lo.empty()) {
      auto v = Number(item.lo);
      if (!v) return std::unexpected(v.error());
      // Rounding yields a whole number that can be compared exactly with No: with a scale of 1000,
      // "2.5" becomes 2500.
      lo = std::round(*v * scale);
    }
    if (!item.thru) {
      hi = lo;
    } else if (!item.hi.empty()) {
      auto v = Number(item.hi);
      if (!v) return std::unexpected(v.error());
      hi = std::round(*v * scale);
    }
    Objects matches;
    for (const auto& c : container.Children()) {
      auto no = c->No();
      // A child without a number is never selected, not even by an open range.
      if (no && *no >= lo && *no <= hi) matches.push_back(c.get());
    }
    Merge(out, matches, item.op);
  }
  return out;
}

// Objects named by dotted numbers: a dot moves one level down the object tree. "a" selects in
// the pool, "a.b" selects b below a. Macro lines and an executor's children count by position;
// presets and a page's executors by number. A bare executor number is on the current page, so
// "Executor 2.1" is child 1 of executor 2 there, and "Page 2.1" is executor 1 of page 2.
enum class Dotted { MacroLine, Preset, Page, Executor };

std::expected<Objects, std::string> SelectDotted(const Show& show, const NumList& nums,
                                                 Dotted kind) {
  // Null when the current page does not exist; an Executor list then selects nothing, although its
  // numbers are still checked.
  Object* currentPage = show.Pages().ChildByNo(show.currentPage);
  Object* pool = nullptr;
  switch (kind) {
    case Dotted::MacroLine:
      pool = &show.Macros();
      break;
    case Dotted::Preset:
      pool = &show.PresetPools();
      break;
    case Dotted::Page:
      pool = &show.Pages();
      break;
    case Dotted::Executor:
      pool = currentPage;
      break;
  }
  bool byPosition = kind == Dotted::MacroLine || kind == Dotted::Executor;
  Objects out;
  for (const NumItem& item : nums) {
    // Nothing comes back for an empty string as well, so the check below looks at the text to tell
    // a missing start from a malformed one.
    auto lo = ParseDotNum(item.lo);
    std::optional<DotNum> hi;
    if (item.thru && !item.hi.empty()) hi = ParseDotNum(item.hi);
    if ((!item.lo.empty() && !lo) || (item.thru && !item.hi.empty() && !hi)) {
      return std::unexpected("illegal number \"" + (lo ? item.hi : item.lo) + "\"");
    }
    bool dotted = (lo && lo->minor) || (hi && hi->minor);
    Objects matches;
    if (pool == nullptr) {
      // No current page: nothing to select.
    } else if (!dotted) {
      NumList one{item};
      // The item's own operator is applied by the Merge at the end of the loop. SelectByNo starts
      // from an empty list, where a '-' would have nothing to remove.
      one[0].op = '+';
      auto m = SelectByNo(*pool, one, 1);
      if (!m) return m;
      matches = *m;
    } else {
      // The start may be missing, as in "Thru 2.4", and then the end tells the parent.
      int major = lo ? lo->major : (hi ? hi->major : 0);
      // A range covers the children of one parent, so the end must repeat the parent's number:
      // "2.1 Thru 2.4" works, while "2.1 Thru 4" is refused because 4 is read as another parent.
      if (lo && hi && lo->major != hi->major) {
        return std::unexpected("a range must stay within " + std::to_string(major));
      }
      Object* parent = pool->ChildByNo(major);
      // A parent that does not exist is no error; the item just matches nothing.
      if (parent != nullptr) {
        // A range without a child number at its start begins at 1, so "2 Thru 2.4" means children
        // 1 to 4 of object 2.
        int a = lo && lo->minor ? *lo->minor : (item.thru ? 1 : 0);
        // An open range such as "2.3 Thru" runs to the parent's last child, and a single number
        // ends where it starts.
        int b = item.thru ? (hi && hi->minor ? *hi->minor : std::numeric_limits<int>::max()) : a;
        if (byPosition) {
          for (size_t i = 0; i < parent->Children().size(); ++i) {
            // Positions count from 1 and ignore the child's own number, so they shift when an
            // earlier child is removed.
            int pos = static_cast<int>(i) + 1;
            if (pos >= a && pos <= b) matches.push_back(parent->ChildAt(i));
          }
        } else {
          for (const auto& c : parent->Children()) {
            auto no = c->No();
            if (no && *no >= a && *no <= b) matches.push_back(c.get());
          }
        }
      }
    }
    Merge(out, matches, item.op);
  }
  return out;
}

Object* NamedCollection(const Show& show, std::string_view name) {
  // Patch is tested by itself because the lookups below see only the children of the data pool and
  // of the patch. The data pool wins when both have a child of that name.
  if (EqualsFold(name, "Patch")) return &show.Patch();
  if (Object* o = show.DataPool().ChildNamed(name)) return o;
  return show.Patch().ChildNamed(name);
}

}  // namespace

// Only whitespace ends an unquoted word, so "1 + 2" is three tokens but "1+2" is one; that also
// keeps "Go+" whole. A quote opens a string only at the start of a token, and there is no escape
// for a quote inside it.
std::expected<std::vector<Token>, std::string> Tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token t;
    // begin and end are byte offsets into the line, with any quotes included, so the original text
    // of a token can be cut out again.
    t.begin = i;
    if (c == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return std::unexpected("missing closing quote");
      t.text = std::string(line.substr(i + 1, close - i - 1));
      t.quoted = true;
      i = close + 1;
    } else {
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
             line[j] != '\n') {
        ++j;
      }
      t.text = std::string(line.substr(i, j - i));
      i = j;
    }
    t.end = i;
    out.push_back(std::move(t));
  }
  return out;
}

Kw KeywordOf(const Token& t) {
  // Quoted text is never a keyword, so a label such as "Page" stays plain text.
  if (t.quoted) return Kw::None;
  for (const KwName& k : kKeywords) {
    for (const char* n : k.names) {
      if (n != nullptr && EqualsFold(n, t.text)) return k.kw;
    }
  }
  return Kw::None;
}

const char* KeywordName(Kw kw) {
  for (const KwName& k : kKeywords) {
    if (k.kw == kw) return k.names[0];
  }
  // Reached for a value without a table entry, such as Kw::None.
  return "";
}

// Depends on the order of the enum: every keyword that can start an address segment must lie
// between Fixture and Root, and no other keyword may be placed there.
bool IsObjectKeyword(Kw kw) { return kw >= Kw::Fixture && kw <= Kw::Root; }

// A quoted number is text, so a name like "5" after an address is not read as part of its number
// list.
static bool IsNumberToken(const Token& t) { return !t.quoted && ParseNum(t.text).has_value(); }

// Reads lists such as "1 Thru 5 - 3", which gives a '+' item from 1 to 5 and a '-' item 3. It
// stops at the first token that does not belong and leaves pos there. When no number or Thru comes
// first, the list is empty and pos does not move; whether that is an error is up to the caller.
std::expected<NumList, std::string> ParseNumList(const std::vector<Token>& tokens, size_t& pos) {
  NumList out;
  char op = '+';
  bool expectItem = true;
  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    Kw kw = KeywordOf(t);
    if (expectItem) {
      NumItem item;
      item.op = op;
      if (IsNumberToken(t)) {
        item.lo = t.text;
        ++pos;
        if (pos < tokens.size() && KeywordOf(tokens[pos]) == Kw::Thru) {
          item.thru = true;
          ++pos;
          // The end is optional: "5 Thru" leaves hi empty, which the selecting functions take as
          // no upper limit.
          if (pos < tokens.size() && IsNumberToken(tokens[pos])) item.hi = tokens[pos++].text;
        }
      } else if (kw == Kw::Thru) {
        item.thru = true;
        ++pos;
        if (pos < tokens.size() && IsNumberToken(tokens[pos])) item.hi = tokens[pos++].text;
      } else {
        if (out.empty() && op == '+') return out;  // no list here
        return std::unexpected("expected a number after " + std::string(1, op));
      }
      out.push_back(std::move(item));
      expectItem = false;
    } else if ((kw == Kw::Plus || kw == Kw::Minus) && pos + 1 < tokens.size() &&
               (IsNumberToken(tokens[pos + 1]) || KeywordOf(tokens[pos + 1]) == Kw::Thru)) {
      // The operator is taken only when a number or Thru follows it. Otherwise it stays unread for
      // the caller, which is why the condition looks one token ahead.
      op = kw == Kw::Plus ? '+' : '-';
      ++pos;
      expectItem = true;
    } else {
      break;
    }
  }
  return out;
}

// Works on the text and not on a double, because "1.10" and "1.1" name different children: 10 and
// 1. Both parts must be plain digits, so "1.", ".5" and "1.2.3" give nothing.
std::optional<DotNum> ParseDotNum(std::string_view s) {
  auto whole = [](std::string_view p) -> std::optional<int> {
    // Nine digits at most keep the value within a 32-bit int: 999999999 is the largest.
    if (p.empty() || p.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  size_t dot = s.find('.');
  DotNum d;
  auto major = whole(s.substr(0, dot));
  if (!major) return std::nullopt;
  d.major = *major;
  if (dot != std::string_view::npos) {
    auto minor = whole(s.substr(dot + 1));
    if (!minor) return std::nullopt;
    d.minor = *minor;
  }
  return d;
}

// Reads as many segments as fit and leaves pos at the first token that is none, so a command can
// take its own words after the address. "Stage 1 Fixtures" gives a Stage segment with the number 1
// and a segment named Fixtures.
std::expected<Address, std::string> ParseAddress(const std::vector<Token>& tokens, size_t& pos) {
  Address out;
  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    Kw kw = KeywordOf(t);
    Segment seg;
    if (IsObjectKeyword(kw)) {
      seg.kw = kw;
      ++pos;
      // An empty list is accepted here; Resolve decides which keywords need a number.
      auto nums = ParseNumList(tokens, pos);
      if (!nums) return std::unexpected(nums.error());
      seg.nums = std::move(*nums);
    } else if (!t.quoted && kw == Kw::None && IsCollectionName(t.text)) {
      seg.name = t.text;
      ++pos;
    } else {
      break;
    }
    out.push_back(std::move(seg));
  }
  return out;
}

// Writes each keyword in its canonical spelling and the numbers as they were typed: "Seq 1 Thru 3
// - 2" becomes "Sequence 1 Thru 3 - 2".
std::string AddressText(const Address& a) {
  std::string out;
  for (const Segment& s : a) {
    if (!out.empty()) out += ' ';
    out += s.kw == Kw::None ? s.name : KeywordName(s.kw);
    bool first = true;
    for (const NumItem& n : s.nums) {
      // The first item's operator is left out, since ParseNumList starts every list with '+'.
      if (!first) out += n.op == '-' ? " -" : " +";
      first = false;
      if (!n.lo.empty()) out += " " + n.lo;
      if (n.thru) out += " Thru";
      if (!n.hi.empty()) out += " " + n.hi;
    }
  }
  return out;
}

// cur holds the objects found so far and next those of the current segment, which replace them.
// Pools such as Sequence or Group are searched from the show whatever came before, while Cue, Part
// and collection names go on from cur.
std::expected<std::vector<Object*>, std::string> Resolve(const Show& show, const Address& a) {
  Objects cur;
  bool first = true;
  for (const Segment& seg : a) {
    // Root and DataPool each stand for a single object and need no number.
    bool numbered = seg.kw != Kw::None && seg.kw != Kw::Root && seg.kw != Kw::DataPool;
    if (numbered && seg.nums.empty()) {
      return std::unexpected(std::string(KeywordName(seg.kw)) + " needs a number");
    }
    Objects next;
    auto fromContainers = [&](const Objects& containers,
                              double scale) -> std::expected<void, std::string> {
      for (Object* c : containers) {
        auto m = SelectByNo(*c, seg.nums, scale);
        if (!m) return std::unexpected(m.error());
        // Removals were already handled inside each container, so the results are only added up:
        // "Sequence 1 + 2 Cue 1 Thru 3 - 2" leaves out cue 2 in both sequences.
        Merge(next, *m, '+');
      }
      return {};
    };
    // Starts out as success, so the cases that fill next themselves pass the check after the
    // switch.
    std::expected<void, std::string> ok;
    switch (seg.kw) {
      case Kw::Root:
        next = {&show.Root()};
        break;
      case Kw::DataPool:
        next = {&show.DataPool()};
        break;
      case Kw::Sequence:
        ok = fromContainers({&show.Sequences()}, 1);
        break;
      case Kw::Cue: {
        Objects seqs = cur;
        if (first) {
          // A cue at the start of an address belongs to the selected sequence; if that does not
          // exist, nothing is found.
          if (Object* s = show.Sequences().ChildByNo(show.selectedSequence)) seqs = {s};
        }
        // Cue numbers are kept in thousandths, so "Cue 2.5" looks for 2500.
        ok = fromContainers(seqs, 1000);
        break;
      }
      case Kw::Part:
        ok = fromContainers(cur, 1);
        break;
      case Kw::Group:
        ok = fromContainers({&show.Groups()}, 1);
        break;
      case Kw::Page: {
        auto m = SelectDotted(show, seg.nums, Dotted::Page);
        if (!m) return std::unexpected(m.error());
        next = *m;
        break;
      }
      case Kw::Stage:
        ok = fromContainers({&show.Stages()}, 1);
        break;
      case Kw::FixtureType:
        ok = fromContainers({&show.FixtureTypes()}, 1);
        break;
      case Kw::Macro:
      case Kw::Preset: {
        // "Macro 1.2" is the second line of macro 1, while "Preset 1.2" is the preset numbered 2
        // in pool 1.
        auto m =
            SelectDotted(show, seg.nums, seg.kw == Kw::Macro ? Dotted::MacroLine : Dotted::Preset);
        if (!m) return std::unexpected(m.error());
        next = *m;
        break;
      }
      case Kw::Executor:
        // After a page the number is looked up among that page's executors; at the start of an
        // address it belongs to the current page.
        if (!first && !cur.empty() && cur.front()->Class() == "Page") {
          ok = fromContainers(cur, 1);
        } else {
          auto m = SelectDotted(show, seg.nums, Dotted::Executor);
          if (!m) return std::unexpected(m.error());
          next = *m;
        }
        break;
      case Kw::Fixture:
      case Kw::Channel: {
        auto subs = FixturesOf(show, seg.kw, seg.nums);
        if (!subs) return std::unexpected(subs.error());
        // FixturesOf returns indexes, which Subfixture turns into objects in the same order.
        for (int s : *subs) next.push_back(show.Subfixture(s));
        break;
      }
      case Kw::None:
        if (first) {
          if (Object* o = NamedCollection(show, seg.name)) next = {o};
        } else {
          for (Object* c : cur) {
            // Objects without a child of this name simply drop out.
            if (Object* o = c->ChildNamed(seg.name)) next.push_back(o);
          }
        }
        break;
      default:
        // ParseAddress never produces such a segment; this catches addresses put together in other
        // ways.
        return std::unexpected(std::string(KeywordName(seg.kw)) + " is no object");
    }
    if (!ok) return std::unexpected(ok.error());
    cur = std::move(next);
    first = false;
  }
  return cur;
}

std::expected<std::vector<Object*>, std::string> ResolveText(const Show& show,
                                                             std::string_view text) {
  auto tokens = Tokenize(text);
  if (!tokens) return std::unexpected(tokens.error());
  size_t pos = 0;
  auto addr = ParseAddress(*tokens, pos);
  if (!addr) return std::unexpected(addr.error());
  // Here the whole text has to be an address, so leftover tokens are an error, unlike in
  // ParseAddress.
  if (addr->empty() || pos != tokens->size()) {
    return std::unexpected("illegal address \"" + std::string(text) + "\"");
  }
  return Resolve(show, *addr);
}

// Rounding removes the small error a floating-point product can carry, so the result can be
// compared with a stored cue number.
double CueNoFromText(double cue) { return std::round(cue * 1000); }

std::string CueText(double no) { return FormatNum(no / 1000); }

// Objects without a number go by their position among their siblings, counted from 1.
static std::string NoText(const Object& o) {
  auto no = o.No();
  return no ? FormatNum(*no) : std::to_string(o.IndexInParent() + 1);
}

// Builds the address from the class name, asking the parent first where a number is unique only
// within it, as for a cue: "Sequence 1 Cue 2". The forms have to match what Resolve reads.
std::string ToAddr(const Show& show, const Object& obj) {
  const std::string& cls = obj.Class();
  const Object* parent = obj.Parent();
  if (cls == "Root") return "Root";
  if (cls == "DataPool") return "DataPool " + NoText(obj);
  if (cls == "Sequence") return "Sequence " + NoText(obj);
  if (cls == "Cue" && parent) {
    auto no = obj.No();
    return ToAddr(show, *parent) + " Cue " + (no ? CueText(*no) : NoText(obj));
  }
  if (cls == "Part" && parent) return ToAddr(show, *parent) + " Part " + NoText(obj);
  if (cls == "Macro") return "Macro " + NoText(obj);
  if (cls == "MacroLine" && parent) {
    // By position, the way SelectDotted counts macro lines.
    return "Macro " + NoText(*parent) + "." + std::to_string(obj.IndexInParent() + 1);
  }
  if (cls == "Group") return "Group " + NoText(obj);
  if (cls == "PresetPool") return "Preset " + NoText(obj);
  if (cls == "Preset" && parent) return "Preset " + NoText(*parent) + "." + NoText(obj);
  if (cls == "Page") return "Page " + NoText(obj);
  // Written with its page, because a bare executor number would depend on the current page.
  if (cls == "Exec" && parent) return "Page " + NoText(*parent) + "." + NoText(obj);
  if (cls == "Stage") return "Stage " + NoText(obj);
  if (cls == "FixtureType") return "FixtureType " + NoText(obj);
  if (cls == "Fixture") {
    // A numeric FID comes first, then CID; a fixture with neither falls through to an address
    // below its parent.
    if (const Value* f = obj.Find("FID"); f && std::holds_alternative<double>(*f)) {
      return "Fixture " + FormatNum(std::get<double>(*f));
    }
    if (const Value* c = obj.Find("CID")) return "Channel " + ValueText(*c);
  }
  // Objects directly below the root, the data pool or the patch go by their class name alone.
  // Deeper ones extend the parent's address, and this is where the recursion ends.
  if (parent && parent->Class() != "Root" && parent->Class() != "DataPool" &&
      parent->Class() != "Patch") {
    std::string base = ToAddr(show, *parent);
    if (cls == "Fixtures" || cls == "Fixture") return base + " " + cls;
    return base + " " + cls + " " + std::to_string(obj.IndexInParent() + 1);
  }
  return cls;
}

// Looks fixtures up by CID for Channel and by FID otherwise. The items are merged in the order
// typed, so "Fixture 11 + 1" yields 11 before 1.
std::expected<std::vector<int>, std::string> FixturesOf(const Show& show, Kw kw,
                                                        const NumList& nums) {
  std::vector<int> out;
  for (const NumItem& item : nums) {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    if (!item.lo.empty()) {
      auto v = Number(item.lo);
      if (!v) return std::unexpected(v.error());
      // Compared as given, without the rounding that SelectByNo applies.
      lo = *v;
    }
    if (!item.thru) {
      hi = lo;
    } else if (!item.hi.empty()) {
      auto v = Number(item.hi);
      if (!v) return std::unexpected(v.error());
      hi = *v;
    }
    Merge(out, kw == Kw::Channel ? show.ByCID(lo, hi) : show.ByFID(lo, hi), item.op);
  }
  return out;
}

}  // namespace tessaly::ma3sim
