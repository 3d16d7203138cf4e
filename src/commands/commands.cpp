/*
 * Turns caller input into console command lines in two stages. Small check functions return a
 * status, the Make factories run the ones that fit the place where the text will stand, and the
 * builders join the accepted pieces with cat and q. Checks are strictest for text that stands
 * outside quotes and looser for text inside them. Most pieces keep the text as given and are
 * quoted only when a line is built; PropertySetting instead picks its check by property and keeps
 * its value already quoted. The functions share no mutable state, so only the order of lines
 * within a returned vector matters.
 */
#include "commands/commands.h"

#include <cmath>

#include "core/text.h"
#include "safety/safety.h"

namespace tessaly::commands {
namespace {

using nlohmann::json;

// cat takes only text, so numbers pass through here first.
std::string str(int64_t n) { return std::to_string(n); }

// The parts are views, copied before cat returns, so temporaries such as str(n) may be passed
// directly in the call.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// The text between two double quotes, nothing inside escaped.
std::string q(std::string_view s) { return cat({"\"", s, "\""}); }

// A stored command as the console holds it: its double quotes as single ones.
std::string held(std::string_view command) {
  // Works on a copy and swaps character for character: Label Macro 3 "Intro" becomes Label Macro 3
  // 'Intro'. Nothing records which quotes were swapped, so text mixing both kinds could not be
  // told apart afterwards; checkStoredCommand refuses it beforehand.
  std::string out(command);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

// A stored command between double quotes, its own double quotes as single ones.
std::string qCommand(std::string_view command) { return q(held(command)); }

// The name of a control character for messages.
std::string controlName(unsigned char c) {
  switch (c) {
    case '\n':
      return "a line feed";
    case '\r':
      return "a carriage return";
    case '\t':
      return "a tab";
    case '\0':
      return "a NUL byte";
    default:
      // Other control characters have no name here, so the message shows the hex form of the
      // single byte.
      return "the control character \\x" + core::Hex({&c, 1});
  }
}

// rule is a phrase that continues the argument's name, such as "must be Fixture, Channel or
// Group", and the refused text follows in brackets.
core::Error problem(std::string_view name, std::string_view rule, std::string_view text) {
  return core::Error(cat({name, " ", rule, " (got ", core::Quote(text), ")"}));
}

// Empty text counts as blank too, since the search finds nothing in it. Only spaces and tabs are
// skipped, so a lone line feed is not blank and is left for oneLine to report.
bool blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string::npos; }

// The checks every text shares: one line.
core::Status oneLine(std::string_view name, std::string_view text) {
  // The label holds the argument's name and its quoted text, so the message shows which input was
  // refused and what it held.
  std::string p = OneLineProblem(cat({name, " ", core::Quote(text)}), text);
  if (!p.empty()) return core::Fail(std::move(p));
  return {};
}

core::Status notBlank(std::string_view name, std::string_view text) {
  if (blank(text)) return core::Fail(cat({name, " must not be blank"}));
  return {};
}

// Quotes in pairs (quote marks one of them: either of the characters in marks), and no ';'
// between the two quotes of a pair.
core::Status pairedQuotes(std::string_view name, std::string_view text, std::string_view marks,
                          std::string_view pairRule, std::string_view semiRule) {
  bool inner = false;  // inside a pair of quotes within the text
  for (char c : text) {
    // Each mark flips the state, so text is inside after an odd number of marks. In "a";"b" the
    // semicolon comes after two marks and passes; in "a;b" it comes after one and is refused.
    if (marks.find(c) != std::string_view::npos) inner = !inner;
    if (c == ';' && inner) return core::Fail(problem(name, semiRule, text));
  }
  // Still inside at the end means an odd number of marks. Text that breaks both rules, such as
  // "a;b without its closing quote, has already failed above with the semicolon message.
  if (inner) return core::Fail(problem(name, pairRule, text));
  return {};
}

// Only double quotes count as marks, so a lone single quote passes, and so does empty text.
// QuotedValue::Make and PropertySetting::Make share this check, which keeps their rules for plain
// values the same.
core::Status checkQuotedValueText(std::string_view name, std::string_view text) {
  if (auto st = oneLine(name, text); !st) return st;
  return pairedQuotes(name, text, "\"", "must hold double quotes in pairs",
                      "must not contain \";\" inside a double-quoted part, where the console "
                      "would read it as the start of another command");
}

// There is no blank check, because an empty name means that no name is given.
core::Status checkName(std::string_view name, std::string_view text) {
  if (auto st = oneLine(name, text); !st) return st;
  // The message below spells out the same characters, so a change to this set needs the same
  // change there.
  static constexpr std::string_view kNotInNames = "\\\"$&*?,.;^{|}~'";
  if (text.find_first_of(kNotInNames) != std::string_view::npos) {
    return core::Fail(problem(name,
                              "must not contain any of \\ \" $ & * ? , . ; ^ { | } ~ ', which the "
                              "console does not take in a name",
                              text));
  }
  return {};
}

core::Status checkStoredCommand(std::string_view name, std::string_view text) {
  if (auto st = oneLine(name, text); !st) return st;
  // This must come before the pairing check. In Label "it's" the swap to single quotes would give
  // 'it's', with three marks of one kind and the name cut short. Once only one kind is left,
  // pairedQuotes can treat both characters as the same mark.
  if (text.find('"') != std::string_view::npos && text.find('\'') != std::string_view::npos) {
    return core::Fail(problem(name,
                              "must not hold both double and single quotes: the console nests "
                              "quotes one level, so the quotes of a stored command are sent as "
                              "single quotes",
                              text));
  }
  return pairedQuotes(name, text, "\"'", "must hold quotes in pairs",
                      "must not contain \";\" inside a quoted part, where the console would read "
                      "it as the start of another command");
}

// A name property ("Name", any case, blanks ignored) takes a name.
bool namesTheObject(std::string_view property) {
  std::string lower;
  for (char c : property) {
    if (c == ' ' || c == '\t') continue;
    // Only the letters A to Z are lowered, so the result does not depend on the locale.
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower == "name";
}

}  // namespace

std::string OneLineProblem(std::string_view what, std::string_view text) {
  // Only the first control character is reported, even when the text holds several.
  const size_t at = core::ControlCharacter(text);
  if (at == std::string_view::npos) return {};
  return cat({what, " holds ", controlName(static_cast<unsigned char>(text[at])),
              ": a command line is one line without control characters"});
}

// Bare text has no enclosing quotes to shelter a semicolon, so one is refused at any position,
// unlike in the quoted pieces. name is the argument's label for messages and text is the value
// being checked, as in the other factories.
core::Result<Bare> Bare::Make(std::string_view name, std::string_view text) {
  if (auto st = notBlank(name, text); !st) return core::Fail(st.error());
  if (auto st = oneLine(name, text); !st) return core::Fail(st.error());
  if (text.find(';') != std::string_view::npos) {
    return core::Fail(
        problem(name, "must not contain \";\", which would start another command", text));
  }
  if (text.find('"') != std::string_view::npos) {
    return core::Fail(problem(name, "must not contain a double quote", text));
  }
  return Bare(std::string(text));
}

// A text goes through the full checks of Make, while a number is converted directly. Booleans,
// null, arrays and objects are refused and shown as JSON.
core::Result<Bare> Bare::MakeValue(std::string_view name, const json& value) {
  if (value.is_string()) return Make(name, value.get_ref<const std::string&>());
  if (value.is_number()) return Bare(core::DefaultText(value));
  return core::Fail(cat({name, " must be a number or a text (got ", value.dump(), ")"}));
}

// A semicolon is accepted here, because the builders place this text between double quotes, and a
// double quote that could end them early is refused.
core::Result<Quoted> Quoted::Make(std::string_view name, std::string_view text) {
  if (auto st = notBlank(name, text); !st) return core::Fail(st.error());
  if (auto st = oneLine(name, text); !st) return core::Fail(st.error());
  if (text.find('"') != std::string_view::npos) {
    return core::Fail(
        problem(name, "must not contain a double quote, which would end the quoted text", text));
  }
  return Quoted(std::string(text));
}

// Text may be empty, since no blank check runs. Numbers and booleans skip the quote checks and
// take their default text form; null, arrays and objects are refused.
core::Result<QuotedValue> QuotedValue::Make(std::string_view name, const json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto st = checkQuotedValueText(name, text); !st) return core::Fail(st.error());
    return QuotedValue(text);
  }
  if (value.is_number() || value.is_boolean()) return QuotedValue(core::DefaultText(value));
  return core::Fail(cat({name, " must be a number, a text or a boolean (got ", value.dump(), ")"}));
}

// The text is kept with its original quotes. The swap to single quotes happens in qCommand when a
// line is built, so Text() still returns what the caller wrote.
core::Result<StoredCommand> StoredCommand::Make(std::string_view name, std::string_view text) {
  if (auto st = checkStoredCommand(name, text); !st) return core::Fail(st.error());
  return StoredCommand(std::string(text));
}

std::string StoredCommand::Held() const { return held(text_); }

core::Result<Name> Name::Make(std::string_view name, std::string_view text) {
  if (auto st = checkName(name, text); !st) return core::Fail(st.error());
  return Name(std::string(text));
}

core::Result<ExecutorAddress> ExecutorAddress::Make(std::string_view name, const json& value) {
  // The message is left open after "got" so that each refusal below can add its own value and
  // closing bracket.
  const std::string rule =
      cat({name,
           " must be an executor: N for executor N of the current page (201), or P.E as a text "
           "for executor E of page P (\"2.201\") (got "});
  if (value.is_number()) {
    const double v = value.get<double>();
    // A whole value stored as a floating-point number, such as 201.0, is accepted as well. The
    // upper bound allows at most 15 digits, the same limit as for texts below.
    if (v >= 1 && v < 1e15 && std::floor(v) == v) return ExecutorAddress(core::FormatNumber(v));
    // Whole numbers have already returned, so only fractions above 1 get here, such as 2.1, which
    // was probably meant as page.executor and gets the hint to use a text. Zero, negatives, 0.5
    // and values from 1e15 up get the plain message below.
    if (v > 1 && v < 1e15) {
      return core::Fail(rule + core::FormatNumber(v) +
                        "; as a number page.executor is ambiguous, since 2.1 and 2.10 are the "
                        "same number: give it as a text)");
    }
    return core::Fail(rule + core::DefaultText(value) + ")");
  }
  if (!value.is_string()) {
    // A null value is reported as "nothing" instead of as JSON text.
    return core::Fail(rule + (value.is_null() ? "nothing" : value.dump()) + ")");
  }
  const std::string& s = value.get_ref<const std::string&>();
  // Whole numbers from 1, one or two of them joined by a dot.
  auto whole = [](std::string_view w) {
    // The last test wants at least one digit other than 0, so "0" and "000" are refused. Leading
    // zeros before another digit pass and are kept as written.
    return !w.empty() && w.size() <= 15 && w.find_first_not_of("0123456789") == w.npos &&
           w.find_first_not_of('0') != w.npos;
  };
  // Splitting at the first dot is enough to refuse a second one: "1.2.3" leaves "2.3", whose dot
  // is not a digit. "2.201" splits into "2" and "201" and passes, while "2." and ".201" leave an
  // empty half and fail.
  const size_t dot = s.find('.');
  const bool ok = dot == std::string::npos ? whole(s)
                                           : whole(std::string_view(s).substr(0, dot)) &&
                                                 whole(std::string_view(s).substr(dot + 1));
  if (!ok) return core::Fail(rule + core::Quote(s) + ")");
  return ExecutorAddress(s);
}

std::string ExecutorAddress::Text() const {
  // The dot alone tells the two forms apart, which works because Make lets through a dot only
  // between a page and an executor.
  if (given_.find('.') != std::string::npos) return "Page " + given_;
  return "Executor " + given_;
}

core::Result<CueNumber> CueNumber::Make(std::string_view name, double cue) {
  const std::string text = core::FormatNumber(cue);
  const size_t point = text.find('.');
  if (cue >= 0.001 && cue <= 9999.999 && text.find('e') == std::string::npos &&
      (point == std::string::npos || text.size() - point - 1 <= 3)) {
    return CueNumber(cue);
  }
  return core::Fail(
      cat({name, " must be a cue number from 0.001 to 9999.999 with at most three decimals (got ",
           text, ")"}));
}

std::string CueNumber::Text() const { return core::FormatNumber(cue_); }

core::Result<PropertySetting> PropertySetting::Make(std::string_view propertyName,
                                                    std::string_view property,
                                                    std::string_view valueName, const json& value) {
  // The property is checked before the value, so when both are wrong the message names the
  // property.
  core::Result<Quoted> prop = Quoted::Make(propertyName, property);
  if (!prop) return core::Fail(prop.error());
  const bool runs = safety::RunsCommand(property);
  // QuotedValue::Make does the conversion here and refuses null, arrays and objects. The result is
  // still quoted according to the kind of property, as a text would be.
  if (!value.is_string()) {
    core::Result<QuotedValue> plain = QuotedValue::Make(valueName, value);
    if (!plain) return core::Fail(plain.error());
    return PropertySetting(prop->Text(), runs ? qCommand(plain->Text()) : q(plain->Text()));
  }
  const std::string& text = value.get_ref<const std::string&>();
  // A command is checked as a whole before its double quotes are swapped, because the check for
  // mixed quotes needs to see the original ones.
  if (runs) {
    if (auto st = checkStoredCommand(valueName, text); !st) return core::Fail(st.error());
    return PropertySetting(prop->Text(), qCommand(text));
  }
  // The same text can pass or fail depending on the property: "a.b" is refused for Name, because a
  // name cannot hold a dot, but passes as an ordinary value.
  core::Status st =
      namesTheObject(property) ? checkName(valueName, text) : checkQuotedValueText(valueName, text);
  if (!st) return core::Fail(st.error());
  return PropertySetting(prop->Text(), q(text));
}

core::Result<Collection> MakeCollection(std::string_view name, std::string_view text) {
  if (text == "Fixture") return Collection::kFixture;
  if (text == "Channel") return Collection::kChannel;
  if (text == "Group") return Collection::kGroup;
  return core::Fail(problem(name, "must be Fixture, Channel or Group", text));
}

// Unknown text falls back to kNew instead of failing as in MakeCollection, so "Merge" with a
// capital letter does not select merging.
StoreMode StoreModeOf(std::string_view text) {
  if (text == "merge") return StoreMode::kMerge;
  if (text == "overwrite") return StoreMode::kOverwrite;
  return StoreMode::kNew;
}

// The trailing space belongs to the prefix, so callers can put "Cue" directly after it: 3 gives
// "Sequence 3 Cue 2.5" and 0 gives "Cue 2.5".
std::string seqPrefix(int64_t seq) { return seq > 0 ? cat({"Sequence ", str(seq), " "}) : ""; }

namespace {

std::string_view collectionWord(Collection c) {
  switch (c) {
    case Collection::kFixture:
      return "Fixture";
    case Collection::kChannel:
      return "Channel";
    case Collection::kGroup:
      return "Group";
  }
  // Reached only by a value outside the three enumerators; it makes sure that every path returns a
  // word.
  return "Fixture";
}

// "<selection> <rest>", or the rest alone without a selection.
std::string afterSelection(const std::optional<Bare>& selection, std::string rest) {
  // Selection and action share one line: Group 3 with "At 50" gives "Group 3 At 50".
  return selection ? cat({selection->Text(), " ", rest}) : rest;
}

// The value must arrive already quoted, because the two properties differ: a Command needs its
// inner quotes swapped by qCommand, while a Wait takes plain q.
std::string macroLineProperty(int64_t macro, int64_t line, std::string_view property,
                              std::string_view quotedValue) {
  return cat(
      {"Set Macro ", str(macro), ".", str(line), " Property ", q(property), " ", quotedValue});
}

}  // namespace

std::vector<std::string> SelectObjects(Collection collection, const Bare& range) {
  return {cat({collectionWord(collection), " ", range.Text()})};
}

std::vector<std::string> Clear() { return {"Clear"}; }

std::vector<std::string> SetDimmer(const Bare& value, const std::optional<Bare>& selection) {
  return {afterSelection(selection, "At " + value.Text())};
}

std::vector<std::string> SetAttribute(const Quoted& attribute, const Bare& value,
                                      const std::optional<Bare>& selection) {
  return {
      afterSelection(selection, cat({"Attribute ", q(attribute.Text()), " At ", value.Text()}))};
}

std::vector<std::string> BuildMacro(int64_t macro, const std::vector<MacroLine>& lines,
                                    const Name& name, bool createLines) {
  std::vector<std::string> out;
  out.push_back("Store Macro " + str(macro));
  if (!name.empty()) out.push_back(cat({"Label Macro ", str(macro), " ", q(name.Text())}));
  if (!lines.empty() && createLines) {
    out.push_back("ChangeDestination Macro " + str(macro));
    // Insert carries no target of its own, so it has to stand between the two destination changes,
    // once for each macro line.
    out.insert(out.end(), lines.size(), "Insert");
    out.push_back("ChangeDestination Root");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // Macro lines are numbered from 1 and the vector from 0, so lines[0] is written to "Macro
    // 5.1".
    const int64_t n = static_cast<int64_t>(i) + 1;
    out.push_back(macroLineProperty(macro, n, "Command", qCommand(lines[i].Command.Text())));
    if (lines[i].Wait) out.push_back(macroLineProperty(macro, n, "Wait", q(lines[i].Wait->Text())));
  }
  return out;
}

// Uses the same formatting as BuildMacro, so an edited line and a newly built one are written
// alike. line goes out as given, counted from 1 as there.
std::vector<std::string> SetMacroLineCommand(int64_t macro, int64_t line,
                                             const StoredCommand& command) {
  return {macroLineProperty(macro, line, "Command", qCommand(command.Text()))};
}

std::vector<std::string> SetMacroLineWait(int64_t macro, int64_t line, const QuotedValue& wait) {
  return {macroLineProperty(macro, line, "Wait", q(wait.Text()))};
}

std::vector<std::string> StoreCue(const CueNumber& cue, int64_t seq, const Name& name,
                                  StoreMode mode) {
  // Without an option the console asks before it changes an existing cue.
  std::string_view option;
  if (mode == StoreMode::kMerge) {
    option = " /Merge";
  } else if (mode == StoreMode::kOverwrite) {
    option = " /Overwrite";
  }
  // An empty name leaves out the quotes as well, so no empty name is sent. Cue 2.5 in sequence 3,
  // named Intro and merged, gives: Store Sequence 3 Cue 2.5 "Intro" /Merge.
  const std::string namePart = name.empty() ? "" : " " + q(name.Text());
  return {cat({"Store ", seqPrefix(seq), "Cue ", cue.Text(), namePart, option})};
}

std::vector<std::string> SetCueProperty(const CueNumber& cue, const PropertySetting& setting,
                                        int64_t seq) {
  // The property name is quoted here, but QuotedText() already carries its quotes, so wrapping it
  // in q again would break the value.
  return {cat({"Set ", seqPrefix(seq), "Cue ", cue.Text(), " Property ", q(setting.Property()), " ",
               setting.QuotedText()})};
}

// The executor's own Text() supplies the keyword: "201" gives "Go+ Executor 201" and "2.201" gives
// "Go+ Page 2.201". Back and Off are built the same way.
std::vector<std::string> Go(const ExecutorAddress& executor) {
  return {cat({"Go+ ", executor.Text()})};
}

std::vector<std::string> Back(const ExecutorAddress& executor) {
  return {cat({"Go- ", executor.Text()})};
}

std::vector<std::string> Off(const ExecutorAddress& executor) {
  return {cat({"Off ", executor.Text()})};
}

std::vector<std::string> GotoCue(const ExecutorAddress& executor, const CueNumber& cue) {
  // The cue comes before the executor: cue 2.5 on "2.201" gives "Goto Cue 2.5 Page 2.201".
  return {cat({"Goto Cue ", cue.Text(), " ", executor.Text()})};
}

// The executor leads the line here instead of following a keyword, in the same "At" form that
// SetDimmer uses after a selection.
std::vector<std::string> SetFader(const ExecutorAddress& executor, double level) {
  return {cat({executor.Text(), " At ", core::FormatNumber(level)})};
}

}  // namespace tessaly::commands
