#include "commands/commands.h"

#include "core/text.h"
#include "safety/safety.h"

namespace tessaly::commands {
namespace {

std::string str(int64_t n) { return std::to_string(n); }

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string macroLineProperty(int64_t macro, int64_t line, std::string_view property,
                              std::string_view quotedValue) {
  return cat(
      {"Set Macro ", str(macro), ".", str(line), " Property ", q(property), " ", quotedValue});
}

// The value given to a property: a command line the console runs later goes between double
// quotes with its own quotes as single ones (qCommand); any other value plainly quoted.
std::string propertyValue(std::string_view property, std::string_view value) {
  return safety::RunsCommand(property) ? qCommand(value) : q(value);
}

}  // namespace

std::string q(std::string_view s) { return cat({"\"", s, "\""}); }

std::string StoredCommand(std::string_view command) {
  std::string held(command);
  for (char& c : held) {
    if (c == '"') c = '\'';
  }
  return held;
}

std::string qCommand(std::string_view command) { return q(StoredCommand(command)); }

std::string ExecutorAddress(std::string_view executor) {
  if (executor.find('.') != std::string_view::npos) return cat({"Page ", executor});
  return cat({"Executor ", executor});
}

std::string seqPrefix(int64_t seq) { return seq > 0 ? cat({"Sequence ", str(seq), " "}) : ""; }

std::vector<std::string> SelectObjects(const SelectType& type, std::string_view range) {
  return {cat({type, " ", range})};
}

std::vector<std::string> Clear() { return {"Clear"}; }

namespace {

// "<selection> <rest>", or the rest alone for an empty selection.
std::string afterSelection(std::string_view selection, std::string rest) {
  return selection.empty() ? rest : cat({selection, " ", rest});
}

}  // namespace

std::vector<std::string> SetDimmer(const nlohmann::json& value, std::string_view selection) {
  return {afterSelection(selection, "At " + core::DefaultText(value))};
}

std::vector<std::string> SetAttribute(std::string_view attribute, const nlohmann::json& value,
                                      std::string_view selection) {
  return {afterSelection(selection,
                         cat({"Attribute ", q(attribute), " At ", core::DefaultText(value)}))};
}

std::vector<std::string> BuildMacro(int64_t macro, const std::vector<MacroLine>& lines,
                                    std::string_view name, std::optional<bool> createLines) {
  std::vector<std::string> out;
  out.push_back("Store Macro " + str(macro));
  if (!name.empty()) out.push_back(cat({"Label Macro ", str(macro), " ", q(name)}));
  if (!lines.empty() && createLines.value_or(true)) {
    out.push_back("ChangeDestination Macro " + str(macro));
    out.insert(out.end(), lines.size(), "Insert");
    out.push_back("ChangeDestination Root");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t n = static_cast<int64_t>(i) + 1;
    out.push_back(macroLineProperty(macro, n, "Command", qCommand(lines[i].Command)));
    if (lines[i].Wait) {
      out.push_back(macroLineProperty(macro, n, "Wait", q(core::DefaultText(*lines[i].Wait))));
    }
  }
  return out;
}

std::vector<std::string> SetMacroLineCommand(int64_t macro, int64_t line,
                                             std::string_view command) {
  return {macroLineProperty(macro, line, "Command", qCommand(command))};
}

std::vector<std::string> SetMacroLineWait(int64_t macro, int64_t line, const nlohmann::json& wait) {
  return {macroLineProperty(macro, line, "Wait", q(core::DefaultText(wait)))};
}

std::vector<std::string> StoreCue(double cue, int64_t seq, std::string_view name,
                                  std::string_view mode) {
  // Without an option the console asks before it changes an existing cue.
  std::string_view option;
  if (mode == "merge") {
    option = " /Merge";
  } else if (mode == "overwrite") {
    option = " /Overwrite";
  }
  const std::string namePart = name.empty() ? "" : " " + q(name);
  return {cat({"Store ", seqPrefix(seq), "Cue ", core::FormatNumber(cue), namePart, option})};
}

std::vector<std::string> SetCueProperty(double cue, std::string_view property,
                                        const nlohmann::json& value, int64_t seq) {
  return {cat({"Set ", seqPrefix(seq), "Cue ", core::FormatNumber(cue), " Property ", q(property),
               " ", propertyValue(property, core::DefaultText(value))})};
}

std::vector<std::string> Go(std::string_view executor) {
  return {cat({"Go+ ", ExecutorAddress(executor)})};
}

std::vector<std::string> Back(std::string_view executor) {
  return {cat({"Go- ", ExecutorAddress(executor)})};
}

std::vector<std::string> Off(std::string_view executor) {
  return {cat({"Off ", ExecutorAddress(executor)})};
}

std::vector<std::string> GotoCue(std::string_view executor, double cue) {
  return {cat({"Goto Cue ", core::FormatNumber(cue), " ", ExecutorAddress(executor)})};
}

std::vector<std::string> SetFader(std::string_view executor, double level) {
  return {cat({ExecutorAddress(executor), " At ", core::FormatNumber(level)})};
}

}  // namespace tessaly::commands
