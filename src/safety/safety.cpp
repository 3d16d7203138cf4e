/*
 * Judges console command lines against a table of words and puts read-only mode into words. Judge
 * hands a line to judgeLine, which cuts it into segments in two ways; judgeSegment looks up their
 * words and goes back to judgeLine for a command stored in a quoted value, while keep holds on to
 * the verdict that matters most. Classify reduces this to a class. The state shared by these steps
 * is the index of the table, built on first use and constant afterwards. ReadOnly combines the
 * environment's setting with a fresh read of the lock, and the text functions work from that
 * ReadOnlyMode alone.
 */
#include "safety/safety.h"

#include <algorithm>
#include <map>

#include "core/env.h"
#include "core/text.h"
#include "safety/readonly_lock.h"

namespace tessaly::safety {

// The declaration gives a const array external linkage, so it can be defined elsewhere. Its size
// is unknown here: the text is measured up to its terminating zero.
extern const char kWordTable[];

namespace {

// Space, tab, line feed, carriage return and form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the same bytes, so the result lives no longer than the text behind s; a text
// of blanks alone becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z only, whatever the locale; bytes outside ASCII pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool sameWord(std::string_view a, std::string_view b) {
  // Besides being quick, this keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The next blank-separated field of s, removed from s.
std::string_view field(std::string_view& s) {
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && !isSpace(s[end])) ++end;
  std::string_view f = s.substr(0, end);
  // Leaves the blanks after the field in s; the next call trims them. Once s is used up, the field
  // returned is empty.
  s.remove_prefix(end);
  return f;
}

// Reads lines of the form "word use what | fact": "Foo safe does this | page 9" gives the word
// Foo, kSafe, "does this" and "page 9". Blank lines and lines starting with # are passed over.
std::vector<Word> parseTable(std::string_view text) {
  std::vector<Word> words;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a line feed. Adding 1 to npos would wrap to 0, nothing would be
    // removed and the loop would not end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    Word w;
    w.word = std::string(field(line));
    const std::string_view use = field(line);
    if (use == "safe") {
      w.use = WordUse::kSafe;
    } else if (use == "confirm") {
      w.use = WordUse::kConfirm;
    } else if (use == "runs") {
      w.use = WordUse::kRuns;
    } else {
      // Leaving out a malformed entry errs on the strict side: a word that is not in the table
      // needs confirmation.
      continue;
    }
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    w.what = std::string(trim(line.substr(0, bar)));
    w.fact = std::string(trim(line.substr(bar + 1)));
    if (w.what.empty() || w.fact.empty()) continue;
    words.push_back(std::move(w));
  }
  return words;
}

struct Index {
  // Declared before the map and filled by the time the constructor's body runs. The map stores
  // positions in this vector, so its order must not change afterwards.
  std::vector<Word> words = parseTable(kWordTable);
  std::map<std::string, size_t, std::less<>> byLowerWord;
  Index() {
    // emplace does not overwrite: if two entries differ only in case, the first one is found and
    // the later one stays in the list alone.
    for (size_t i = 0; i < words.size(); ++i) byLowerWord.emplace(lowered(words[i].word), i);
  }
};

const Index& index() {
  // Initialization of a local static runs once even when threads race for it, and the object is
  // const, so readers need no lock of their own.
  static const Index i;
  return i;
}

// A number as the console reads one in an address or a value: an optional sign, digits, and
// further dot-separated digits (2, -5, 2.5, 1.201, 3.1.2); or a number in exponent form, as values
// are written when they are large or small (1e+06, 1.5e-05).
bool isNumber(std::string_view w) {
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) w.remove_prefix(1);
  // An e anywhere decides for the exponent form: "1e" fails for want of an exponent, and "1.2.3e4"
  // because its mantissa has two dots, although "1.2.3" alone is a number.
  const size_t e = w.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp = w.substr(e + 1);
    if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) exp.remove_prefix(1);
    const std::string_view mantissa = w.substr(0, e);
    const bool plainMantissa =
        !mantissa.empty() && mantissa.front() != '.' && mantissa.back() != '.' &&
        mantissa.find_first_not_of("0123456789.") == std::string_view::npos &&
        std::count(mantissa.begin(), mantissa.end(), '.') <= 1;
    return plainMantissa && !exp.empty() &&
           exp.find_first_not_of("0123456789") == std::string_view::npos;
  }
  // Tells whether the last character was a digit. A dot needs one before it and clears the flag,
  // so "3.1.2" ends true, while "2.", ".5", "1..2" and an empty text all give false.
  bool digit = false;
  for (char c : w) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && digit) {
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

// The words of the table that w could be short for, for the refusal's reason.
std::string mayBeShortFor(std::string_view w) {
  std::string names;
  const std::string lw = lowered(w);
  for (const Word& entry : index().words) {
    // Only longer words count, so a word is not offered as short for itself. Names come out in the
    // table's order.
    if (entry.word.size() > w.size() && lowered(entry.word).starts_with(lw)) {
      names += names.empty() ? entry.word : " or " + entry.word;
    }
  }
  return names;
}

std::string unknownWhy(std::string_view w) {
  std::string why = "Tessaly does not know this word";
  if (std::string of = mayBeShortFor(w); !of.empty()) {
    why += "; it may be a shortcut of " + of + ", and shortcuts differ between console versions";
  }
  return why;
}

// One word of a segment: a double-quoted text (to its closing quote, or to the end of the
// segment when there is none) or a run of bytes other than whitespace, ';' and '"'.
struct Token {
  // Without the quotation marks. It is a view into the line being judged, so tokens must not
  // outlive that line.
  std::string_view text;
  bool quoted = false;
};

struct Segment {
  // The segment as cut, blanks and quotes included, which the comparison with the trigger needs.
  std::string_view raw;
  std::vector<Token> tokens;
};

// Cuts line into segments of tokens, quote being the quotation mark (" in a command line, ' in a
// command stored inside one). With quotesHideSemicolons false, every ';' ends a segment, inside
// quotes too; with it true, only a ';' outside quotes does.
std::vector<Segment> segments(std::string_view line, bool quotesHideSemicolons, char quote) {
  std::vector<Segment> out;
  Segment cur;
  size_t segStart = 0;
  size_t i = 0;
  auto finish = [&](size_t end) {
    cur.raw = line.substr(segStart, end - segStart);
    out.push_back(std::move(cur));
    // A moved-from segment has unspecified contents, so it is replaced before the next token is
    // added.
    cur = Segment{};
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c == ';') {
      finish(i);
      segStart = ++i;
    } else if (isSpace(c)) {
      ++i;
    } else if (c == quote) {
      // When quotes do not hide semicolons, the quoted text stops at ';' as well. Label Cue 1
      // "a;Delete" then gives the quoted text a, and a second segment that opens with an unquoted
      // Delete.
      size_t end = i + 1;
      while (end < line.size() && line[end] != quote &&
             (quotesHideSemicolons || line[end] != ';')) {
        ++end;
      }
      cur.tokens.push_back({line.substr(i + 1, end - i - 1), true});
      // Steps over a closing quote but not over a ';', which the main loop must still see to end
      // the segment.
      i = end < line.size() && line[end] == quote ? end + 1 : end;
    } else {
      size_t end = i;
      while (end < line.size() && !isSpace(line[end]) && line[end] != ';' && line[end] != quote) {
        ++end;
      }
      cur.tokens.push_back({line.substr(i, end - i), false});
      i = end;
    }
  }
  // What follows the last ';' is a segment even when empty: "" yields one segment and ";;" yields
  // three.
  finish(line.size());
  return out;
}

bool opensDestructively(std::string_view w) {
  return sameWord(w, "Delete") || sameWord(w, "Remove") || sameWord(w, "Cut") ||
         sameWord(w, "Move");
}

// Keeps the first verdict that needs confirm, and the first destructive one over any other.
void keep(Verdict& kept, Verdict v) {
  if (!v.confirm) return;
  if (!kept.confirm || (v.destructive && !kept.destructive)) kept = std::move(v);
}

// Declared ahead because the two functions call each other. The recursion is short: text taken
// from between single quotes holds no single quote, so it has no quoted value to descend into.
Verdict judgeLine(std::string_view line, std::string_view trigger, char quote);

Verdict judgeSegment(const Segment& seg, std::string_view trigger) {
  Verdict kept;
  // The whole segment must equal the trigger, apart from blanks at the ends, and case counts. One
  // more word and the segment is judged like any other.
  if (!trigger.empty() && trim(seg.raw) == trim(trigger)) return kept;
  bool storedNext = false;  // the next token is the value of a property that runs a command
  for (size_t i = 0; i < seg.tokens.size(); ++i) {
    const Token& t = seg.tokens[i];
    // The mark lasts for one token. In Property "Command" "Go+ Executor 201", Command sets it and
    // the quoted text after it is judged as a line; an unquoted value is judged as a plain word
    // below.
    const bool stored = storedNext;
    storedNext = false;
    if (stored && t.quoted) {
      // The console nests quotes one level: inside the stored command, ' quotes.
      Verdict inner = judgeLine(t.text, trigger, '\'');
      // Filled in at the deepest level first and then left alone, so with nested commands the
      // verdict names the innermost one holding the word.
      if (inner.confirm && inner.stored.empty()) inner.stored = std::string(t.text);
      keep(kept, std::move(inner));
      continue;
    }
    const Word* entry = LookUp(t.text);
    if (t.quoted) {
      // Other quoted text is a name or a value and asks for nothing, but a quoted property name
      // still marks the token after it.
      storedNext = entry != nullptr && entry->use == WordUse::kRuns;
      continue;
    }
    if (isNumber(t.text)) continue;
    if (entry == nullptr) {
      // An unknown word needs confirmation but is not marked destructive, so a listed destructive
      // word later in the line can still take its place.
      keep(kept, {true, std::string(t.text), unknownWhy(t.text), {}, false});
    } else if (entry->use == WordUse::kConfirm) {
      const bool destructive =
          (i == 0 && opensDestructively(t.text)) || sameWord(t.text, "/Overwrite");
      keep(kept, {true, std::string(t.text), entry->what, {}, destructive});
    } else if (entry->use == WordUse::kRuns) {
      storedNext = true;
    }
  }
  return kept;
}

Verdict judgeLine(std::string_view line, std::string_view trigger, char quote) {
  Verdict kept;
  // Each reading can miss what the other finds. In Label Group 1 "a;" Delete "" the cut at every
  // ';' takes Delete for quoted text, and the second reading sees it outside quotes; in Label Cue
  // 1 "a;Move" only the first reading sees Move.
  for (bool quotesHide : {false, true}) {
    for (const Segment& seg : segments(line, quotesHide, quote)) {
      keep(kept, judgeSegment(seg, trigger));
    }
  }
  return kept;
}

}  // namespace

const std::vector<Word>& WordTable() { return index().words; }

const Word* LookUp(std::string_view word) {
  const Index& i = index();
  auto it = i.byLowerWord.find(lowered(word));
  // Points into the index, which is not changed after it is built, so callers may keep the pointer
  // while the program runs.
  return it == i.byLowerWord.end() ? nullptr : &i.words[it->second];
}

bool RunsCommand(std::string_view property) {
  const Word* w = LookUp(trim(property));
  return w != nullptr && w->use == WordUse::kRuns;
}

Verdict Judge(std::string_view line, std::string_view trigger) {
  return judgeLine(line, trigger, '"');
}

CommandClass Classify(std::string_view line) {
  // Broader than Verdict::destructive: any line that needs confirmation gets this class, unknown
  // words included. No trigger is passed, so the plugin trigger has no exemption here.
  if (Judge(line).confirm) return ClassDestructive;
  bool any = false;
  for (const Segment& seg : segments(line, false, '"')) {
    // Empty segments do not count, so "List Cue;;  ; List Group" is still a read. A line with
    // nothing but empty segments falls through to write.
    if (seg.tokens.empty()) continue;
    if (seg.tokens.front().quoted || !sameWord(seg.tokens.front().text, "List")) return ClassWrite;
    any = true;
  }
  return any ? ClassRead : ClassWrite;
}

CommandClass classifySegment(std::string_view segment) { return Classify(segment); }

ReadOnlySetting ParseReadOnly(std::string_view raw) {
  switch (core::ParseSwitch(raw)) {
    case core::Switch::kOn:
      return {.on = true, .notUnderstood = {}};
    case core::Switch::kNotUnderstood:
      // Keeps the value as given, so that ReadOnlyNote can quote it back to the user.
      return {.on = true, .notUnderstood = std::string(raw)};
    case core::Switch::kUnset:
    case core::Switch::kOff:
      break;
  }
  return {};
}

ReadOnlyMode ReadOnly(const ReadOnlySetting& env) {
  ReadOnlyMode mode;
  mode.env = env.on;
  mode.notUnderstood = env.notUnderstood;
  const LockState lock = ReadLock();
  mode.lock = lock.on;
  mode.lockProblem = lock.problem;
  // Either switch is enough: turning the lock off does not lift what the environment sets.
  mode.on = mode.env || mode.lock;
  return mode;
}

ReadOnlyMode ReadOnly() { return ReadOnly(ParseReadOnly(core::Getenv("MA3_READ_ONLY"))); }

bool IsReadOnly() { return ReadOnly().on; }

std::string ReadOnlyNote(const ReadOnlyMode& mode) {
  if (mode.notUnderstood.empty()) return {};
  return "MA3_READ_ONLY is " + core::Quote(mode.notUnderstood) +
         ", which is not understood (1, true, yes or on turn read-only mode on; 0, false, no or "
         "off turn it off), so read-only mode is on.";
}

std::string ReadOnlyWhy(const ReadOnlyMode& mode) {
  std::string why;
  if (mode.env) why = "MA3_READ_ONLY set";
  if (mode.lock) {
    // The environment comes first, so the joined text reads "MA3_READ_ONLY set, and read-only lock
    // on".
    if (!why.empty()) why += ", and ";
    why += mode.lockProblem.empty() ? "read-only lock on"
                                    : "read-only lock counts as on: " + mode.lockProblem;
  }
  return why;
}

std::string ReadOnlyLift(const ReadOnlyMode& mode) {
  if (!mode.lock) return {};
  std::string lift =
      mode.lockProblem.empty()
          ? "Run tessaly --read-only off, or untick Read-only in Tessaly's menu, to lift it."
          : "Run tessaly --read-only off to rewrite the lock file and lift it.";
  if (mode.env) {
    lift +=
        " MA3_READ_ONLY stays until it is removed from the server's environment and the "
        "server restarted.";
  }
  return lift;
}

// Does not look at mode.on, unlike ReadOnlyLine: call it for a mode that is on, or the parenthesis
// would be empty.
std::string ReadOnlyRefusal(const ReadOnlyMode& mode, std::string_view refusing) {
  std::string text = "Server is in read-only mode (" + ReadOnlyWhy(mode) + "); refusing to " +
                     std::string(refusing) + ".";
  if (std::string lift = ReadOnlyLift(mode); !lift.empty()) text += " " + lift;
  if (std::string note = ReadOnlyNote(mode); !note.empty()) text += " " + note;
  return text;
}

std::string ReadOnlyLine(const ReadOnlyMode& mode) {
  // Callers can pass any mode and take an empty text to mean that there is nothing to report.
  if (!mode.on) return {};
  std::string text =
      "Read-only mode is on (" + ReadOnlyWhy(mode) + "): every write to the console is refused.";
  if (std::string lift = ReadOnlyLift(mode); !lift.empty()) text += " " + lift;
  if (std::string note = ReadOnlyNote(mode); !note.empty()) text += " " + note;
  return text;
}

}  // namespace tessaly::safety
