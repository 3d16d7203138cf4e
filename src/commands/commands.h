// Builders of grandMA3 command lines. Each builder is a pure function of plain values: it
// validates nothing, never fails, and returns the lines in the order they must be sent. Values
// are written in the default text form (core::DefaultText); texts passed to q are not escaped.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands {

// An object collection for selection ("Fixture", "Channel", "Group"; any text is carried through).
using SelectType = std::string;

// One line of a macro to be written. A missing Wait leaves the line's wait alone.
struct MacroLine {
  std::string Command;
  std::optional<nlohmann::json> Wait;
};

// The text between two double quotes, nothing inside escaped.
std::string q(std::string_view s);

// A command line stored to run later (a macro line's or a cue's Command, an executor's KeyCmd),
// between double quotes with every double quote inside turned into a single one: the console
// nests quotes one level, " outside and ' inside, and ends a value at its first inner ".
std::string qCommand(std::string_view command);

// What the console holds after a command line is stored through qCommand: its double quotes as
// single ones.
std::string StoredCommand(std::string_view command);

// An executor as the console addresses it: "Page P.E" for executor E of page P (an address with a
// dot), "Executor N" for executor N of the current page. The text is inserted as given.
std::string ExecutorAddress(std::string_view executor);

// "Sequence <seq> " when seq > 0, else the empty text.
std::string seqPrefix(int64_t seq);

// "<type> <range>".
std::vector<std::string> SelectObjects(const SelectType& type, std::string_view range);

// "Clear".
std::vector<std::string> Clear();

// The selection as its own line when not empty, then "At <value>".
std::vector<std::string> SetDimmer(const nlohmann::json& value, std::string_view selection);

// The selection as its own line when not empty, then "Attribute q(attribute) At <value>".
std::vector<std::string> SetAttribute(std::string_view attribute, const nlohmann::json& value,
                                      std::string_view selection);

// "Store Macro m", "Label Macro m q(name)" when name is not empty, then (when there are lines and
// createLines is unset or true) "ChangeDestination Macro m", one "Insert" per line,
// "ChangeDestination Root", then per line i its Command and, when set, its Wait.
std::vector<std::string> BuildMacro(int64_t macro, const std::vector<MacroLine>& lines,
                                    std::string_view name, std::optional<bool> createLines);

// "Set Macro m.l Property "Command" qCommand(command)".
std::vector<std::string> SetMacroLineCommand(int64_t macro, int64_t line, std::string_view command);

// "Set Macro m.l Property "Wait" q(<wait>)".
std::vector<std::string> SetMacroLineWait(int64_t macro, int64_t line, const nlohmann::json& wait);

// Cue numbers may have a fraction (point cues, 2.5) and are written in the default text form.

// "Store <seqPrefix>Cue c[ q(name)][ <option>]": mode "merge" gives /Merge, "overwrite" gives
// /Overwrite (exact, case-sensitive); anything else ("new", empty) gives no option, so the console
// asks before it changes a cue that exists.
std::vector<std::string> StoreCue(double cue, int64_t seq, std::string_view name,
                                  std::string_view mode);

// "Set <seqPrefix>Cue c Property q(property) q(<value>)"; the value of a property that runs a
// command (safety::RunsCommand) through qCommand.
std::vector<std::string> SetCueProperty(double cue, std::string_view property,
                                        const nlohmann::json& value, int64_t seq);

// "Go+ <ExecutorAddress>".
std::vector<std::string> Go(std::string_view executor);
// "Go- <ExecutorAddress>".
std::vector<std::string> Back(std::string_view executor);
// "Off <ExecutorAddress>".
std::vector<std::string> Off(std::string_view executor);
// "Goto Cue <cue> <ExecutorAddress>".
std::vector<std::string> GotoCue(std::string_view executor, double cue);
// "<ExecutorAddress> At <level>".
std::vector<std::string> SetFader(std::string_view executor, double level);

}  // namespace tessaly::commands
