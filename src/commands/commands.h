// grandMA3 command-line text: the checked pieces a line is made of, and the builders that join
// them. A piece is made only by its checking factory (Make), which refuses text that would make
// the console read something else than the caller meant, with a problem that names the argument
// ("name must not contain ..."); builders take only such pieces, never fail, and return the lines
// in the order they must be sent. Numbers are written in the default text form (core::DefaultText).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly::commands {

// The problem with text that holds a control character (core::ControlCharacter; a line feed or
// carriage return would make the console read two lines), named by what ("command \"a\\nb\"", or
// a whole line in quotes): "<what> holds a line feed: a command line is one line without control
// characters". Empty when text holds none. The one message for this fault, wherever it is found.
std::string OneLineProblem(std::string_view what, std::string_view text);

// A text inserted into a line as it stands (a range, a selection, a value after At): not blank,
// one line, no ';' (it would start another command) and no double quote.
class Bare {
 public:
  static core::Result<Bare> Make(std::string_view name, std::string_view text);
  // A number in its default text form, or a text checked as above; any other value is refused.
  static core::Result<Bare> MakeValue(std::string_view name, const nlohmann::json& value);
  const std::string& Text() const { return text_; }

 private:
  explicit Bare(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A text written between double quotes before the end of the line (an attribute or a property
// name): not blank, one line, no double quote (it would end the quoted text early).
class Quoted {
 public:
  static core::Result<Quoted> Make(std::string_view name, std::string_view text);
  const std::string& Text() const { return text_; }

 private:
  explicit Quoted(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A value written between double quotes at the end of the line (a property value, a macro line's
// Wait), which the console reads to the end of the line. A text: one line, double quotes only in
// pairs, and no ';' inside such a pair (inside our enclosing quotes, a pair in the text is where
// the console is outside quotes, so a ';' there would start another command). A number or a
// boolean in its default text form; any other value is refused.
class QuotedValue {
 public:
  static core::Result<QuotedValue> Make(std::string_view name, const nlohmann::json& value);
  const std::string& Text() const { return text_; }

 private:
  explicit QuotedValue(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A command line stored to run later (a macro line's or a cue's Command, an executor's KeyCmd).
// It goes out between double quotes with every double quote inside turned into a single one: the
// console nests quotes one level, " outside and ' inside, and ends a value at its first inner ".
// So: one line, not both kinds of quote, quotes in pairs, and no ';' inside a pair. May be empty
// (an empty Command clears it).
class StoredCommand {
 public:
  static core::Result<StoredCommand> Make(std::string_view name, std::string_view text);
  // The command as the caller gave it.
  const std::string& Text() const { return text_; }
  // What the console holds after it is stored: its double quotes as single ones.
  std::string Held() const;

 private:
  explicit StoredCommand(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A name given to an object (Label, a cue's name): one line, none of \ " $ & * ? , . ; ^ { | } ~,
// which the console does not take in a name, and no ' (a name may end up inside a stored command,
// where ' quotes). May be empty: no name.
class Name {
 public:
  static core::Result<Name> Make(std::string_view name, std::string_view text);
  const std::string& Text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  explicit Name(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// An executor address, given as a text or a whole number: N (executor N of the current page) or
// P.E (executor E of page P), whole numbers from 1. A number with a fraction is refused: 2.1 and
// 2.10 are the same number but different executors.
class ExecutorAddress {
 public:
  static core::Result<ExecutorAddress> Make(std::string_view name, const nlohmann::json& value);
  // The address as given ("201", "2.201").
  const std::string& Given() const { return given_; }
  // As the console addresses it: "Page P.E" for an address with a dot, "Executor N" otherwise.
  std::string Text() const;

 private:
  explicit ExecutorAddress(std::string given) : given_(std::move(given)) {}
  std::string given_;
};

// A cue number as the console keeps it: from 0.001 to 9999.999 with at most three decimals (2.5,
// 0.125).
class CueNumber {
 public:
  static core::Result<CueNumber> Make(std::string_view name, double cue);
  double Value() const { return cue_; }
  // The number in its default text form.
  std::string Text() const;

 private:
  explicit CueNumber(double cue) : cue_(cue) {}
  double cue_;
};

// A property and the value it is set to. The property is a Quoted text; the value of a property
// that runs a command (safety::RunsCommand) is a StoredCommand, that of Name a Name, any other a
// QuotedValue; a value that is not a text is taken in its default text form. The problems name
// the property as propertyName and the value as valueName.
class PropertySetting {
 public:
  static core::Result<PropertySetting> Make(std::string_view propertyName,
                                            std::string_view property, std::string_view valueName,
                                            const nlohmann::json& value);
  const std::string& Property() const { return property_; }
  // The value as it goes into the line, quotes included.
  const std::string& QuotedText() const { return value_; }

 private:
  PropertySetting(std::string property, std::string value)
      : property_(std::move(property)), value_(std::move(value)) {}
  std::string property_;
  std::string value_;
};

// An object collection for selection.
enum class Collection { kFixture, kChannel, kGroup };

// The collection named exactly "Fixture", "Channel" or "Group".
core::Result<Collection> MakeCollection(std::string_view name, std::string_view text);

// One line of a macro to be written. A missing Wait leaves the line's wait alone.
struct MacroLine {
  StoredCommand Command;
  std::optional<QuotedValue> Wait;
};

// How Store treats a cue that exists: New gives no option, so the console asks before it changes
// one; Merge gives /Merge, Overwrite /Overwrite.
enum class StoreMode { kNew, kMerge, kOverwrite };

// The mode a tool's text names: exactly "merge" or "overwrite" (case-sensitive); any other text
// ("new", empty) is New, the mode that never changes an existing cue unasked.
StoreMode StoreModeOf(std::string_view text);

// "Sequence <seq> " when seq > 0, else the empty text.
std::string seqPrefix(int64_t seq);

// "<collection> <range>".
std::vector<std::string> SelectObjects(Collection collection, const Bare& range);

// "Clear".
std::vector<std::string> Clear();

// "[<selection> ]At <value>": the selection goes out with the value as one line.
std::vector<std::string> SetDimmer(const Bare& value, const std::optional<Bare>& selection);

// "[<selection> ]Attribute "<attribute>" At <value>".
std::vector<std::string> SetAttribute(const Quoted& attribute, const Bare& value,
                                      const std::optional<Bare>& selection);

// "Store Macro m", "Label Macro m "<name>"" when name is not empty, then (when there are lines and
// createLines is true) "ChangeDestination Macro m", one "Insert" per line,
// "ChangeDestination Root", then per line i its Command and, when set, its Wait.
std::vector<std::string> BuildMacro(int64_t macro, const std::vector<MacroLine>& lines,
                                    const Name& name, bool createLines);

// "Set Macro m.l Property "Command" "<command, its quotes as single ones>"".
std::vector<std::string> SetMacroLineCommand(int64_t macro, int64_t line,
                                             const StoredCommand& command);

// "Set Macro m.l Property "Wait" "<wait>"".
std::vector<std::string> SetMacroLineWait(int64_t macro, int64_t line, const QuotedValue& wait);

// "Store <seqPrefix>Cue c[ "<name>"][ /Merge| /Overwrite]".
std::vector<std::string> StoreCue(const CueNumber& cue, int64_t seq, const Name& name,
                                  StoreMode mode);

// "Set <seqPrefix>Cue c Property "<property>" <value>".
std::vector<std::string> SetCueProperty(const CueNumber& cue, const PropertySetting& setting,
                                        int64_t seq);

// "Go+ <executor>".
std::vector<std::string> Go(const ExecutorAddress& executor);
// "Go- <executor>".
std::vector<std::string> Back(const ExecutorAddress& executor);
// "Off <executor>".
std::vector<std::string> Off(const ExecutorAddress& executor);
// "Goto Cue <cue> <executor>".
std::vector<std::string> GotoCue(const ExecutorAddress& executor, const CueNumber& cue);
// "<executor> At <level>".
std::vector<std::string> SetFader(const ExecutorAddress& executor, double level);

}  // namespace tessaly::commands
