// Command-line syntax shared by the command executor and the plugin host: tokens, keywords,
// number lists ("1 Thru 10 + 15 - 5") and object addresses ("Sequence 2 Cue 5", "Macro 5.1").
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "object.h"
#include "show.h"

namespace tessaly::ma3sim {

struct Token {
  std::string text;
  bool quoted = false;
  size_t begin = 0;  // byte offsets of the token in the line, quotes included
  size_t end = 0;
};

// Splits a line at blanks; a double-quoted text is one token (nothing inside is escaped; a
// quote inside a bare token is literal). Fails on an unterminated quote.
std::expected<std::vector<Token>, std::string> Tokenize(std::string_view line);

enum class Kw {
  None,
  // objects
  Fixture,
  Channel,
  Group,
  Sequence,
  Cue,
  Part,
  Executor,
  Page,
  Macro,
  Preset,
  Stage,
  FixtureType,
  DataPool,
  Root,
  // operators and values
  At,
  Thru,
  Plus,
  Minus,
  Full,
  Off,
  Zero,
  // verbs
  Attribute,
  Clear,
  ClearAll,
  ClearSelection,
  ClearActive,
  Store,
  Label,
  Set,
  Property,
  Delete,
  Insert,
  ChangeDestination,
  GoPlus,
  GoMinus,
  Goto,
  Plugin,
  Import,
  NewShow,
  Oops,
  Select,
};

// The keyword a bare token spells (full name or accepted short form, any case); None for
// quoted tokens and other words.
Kw KeywordOf(const Token& t);
const char* KeywordName(Kw kw);
bool IsObjectKeyword(Kw kw);

// One item of a number list: op '+' adds, '-' removes. lo/hi are number texts; with thru an
// empty lo or hi means open-ended.
struct NumItem {
  char op = '+';
  std::string lo;
  std::string hi;
  bool thru = false;
};
using NumList = std::vector<NumItem>;

// Parses a number list starting at tokens[pos]; advances pos past it. An empty list when
// tokens[pos] starts none. Fails on a dangling operator or a non-number where one is needed.
std::expected<NumList, std::string> ParseNumList(const std::vector<Token>& tokens, size_t& pos);

// "a.b" split into whole numbers; nullopt unless the text is N or N.M with whole N, M >= 0.
struct DotNum {
  int major = 0;
  std::optional<int> minor;
};
std::optional<DotNum> ParseDotNum(std::string_view s);

struct Segment {
  Kw kw = Kw::None;  // an object keyword, or None for a named child ("Fixtures")
  std::string name;  // for kw None
  NumList nums;
};
using Address = std::vector<Segment>;

// Parses consecutive object segments starting at tokens[pos] ("Sequence 2 Cue 5"). An empty
// address when tokens[pos] is no object keyword or pool name.
std::expected<Address, std::string> ParseAddress(const std::vector<Token>& tokens, size_t& pos);

// The address in canonical text ("Sequence 2 Cue 5").
std::string AddressText(const Address& a);

// Existing objects that the address names, in order. Fails only on malformed addresses.
std::expected<std::vector<Object*>, std::string> Resolve(const Show& show, const Address& a);

// Convenience: tokenizes and resolves a whole address text. Fails on text that is not one
// address.
std::expected<std::vector<Object*>, std::string> ResolveText(const Show& show,
                                                             std::string_view text);

// The object's command-line address ("Sequence 1 Cue 5", "Macro 5.2", "Page 1.201").
std::string ToAddr(const Show& show, const Object& obj);

// Cue numbers are kept in thousandths: 2.5 -> 2500.
double CueNoFromText(double cue);
std::string CueText(double no);

// Subfixture indices named by a number list of FIDs (Fixture) or CIDs (Channel), applied in
// order ('-' removes). Names no fixture when nothing matches.
std::expected<std::vector<int>, std::string> FixturesOf(const Show& show, Kw kw,
                                                        const NumList& nums);

}  // namespace tessaly::ma3sim
