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

// "Sequence <seq> " when seq > 0, else the empty text.
std::string seqPrefix(int64_t seq);

// "<type> <range>".
std::vector<std::string> SelectObjects(const SelectType& type, std::string_view range);

// "Clear".
std::vector<std::string> Clear();

// One line, as a programmer types it: "[<selection> ]At <value>". The selection and the value
// go out together, so a console that cannot resolve the selection refuses the whole line and the
// value never reaches whatever was selected before.
std::vector<std::string> SetDimmer(const nlohmann::json& value, std::string_view selection);

// One line: "[<selection> ]Attribute q(attribute) At <value>" (see SetDimmer).
std::vector<std::string> SetAttribute(std::string_view attribute, const nlohmann::json& value,
                                      std::string_view selection);

// "Store Macro m", "Label Macro m q(name)" when name is not empty, then (when there are lines and
// createLines is unset or true) "ChangeDestination Macro m", one "Insert" per line,
// "ChangeDestination Root", then per line i its Command and, when set, its Wait.
std::vector<std::string> BuildMacro(int64_t macro, const std::vector<MacroLine>& lines,
                                    std::string_view name, std::optional<bool> createLines);

// "Set Macro m.l Property "Command" q(command)".
std::vector<std::string> SetMacroLineCommand(int64_t macro, int64_t line, std::string_view command);

// "Set Macro m.l Property "Wait" q(<wait>)".
std::vector<std::string> SetMacroLineWait(int64_t macro, int64_t line, const nlohmann::json& wait);

// Cue numbers may have a fraction (point cues, 2.5) and are written in the default text form.

// "Store <seqPrefix>Cue c[ q(name)][ <option>]": mode "merge" gives /Merge, "overwrite" gives
// /Overwrite (exact, case-sensitive), anything else (empty and "new" included) no option, so a
// console that already holds the cue asks its own question instead of changing it.
std::vector<std::string> StoreCue(double cue, int64_t seq, std::string_view name,
                                  std::string_view mode);

// "Set <seqPrefix>Cue c Property q(property) q(<value>)".
std::vector<std::string> SetCueProperty(double cue, std::string_view property,
                                        const nlohmann::json& value, int64_t seq);

// "Go+ Executor <executor>".
std::vector<std::string> Go(std::string_view executor);
// "Go- Executor <executor>".
std::vector<std::string> Back(std::string_view executor);
// "Off Executor <executor>".
std::vector<std::string> Off(std::string_view executor);
// "Goto Cue <cue> Executor <executor>".
std::vector<std::string> GotoCue(std::string_view executor, double cue);
// "Executor <executor> At <level>".
std::vector<std::string> SetFader(std::string_view executor, double level);

}  // namespace tessaly::commands
