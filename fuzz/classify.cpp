// The command classifier and the write guard over arbitrary command text, and the builders that
// carry such text into a command property the console runs later.
//
// Invariants: the class is one of read, write, destructive; ASCII case does not change it; a
// destructive segment joined to anything makes the line destructive; a command property set to
// a destructive line without quotes is destructive itself; the guard refuses exactly the lines with
// a control character (confirmed) and additionally the destructive ones (unconfirmed).

#include <algorithm>
#include <string>

#include "commands/commands.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "safety/safety.h"
#include "server/pipeline.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string cls = safety::Classify(line);
  fuzz::Check(
      cls == safety::ClassRead || cls == safety::ClassWrite || cls == safety::ClassDestructive,
      "class is read, write or destructive");
  const bool destructive = cls == safety::ClassDestructive;

  std::string upper = line;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  fuzz::Check(safety::Classify(upper) == cls, "ASCII case does not change the class");

  fuzz::Check(safety::Classify(line + ";Delete Cue 1") == safety::ClassDestructive,
              "a destructive segment after the line makes it destructive");
  fuzz::Check(safety::Classify("Delete Cue 1;" + line) == safety::ClassDestructive,
              "a destructive segment before the line makes it destructive");

  const bool control = core::ControlCharacter(line) != std::string::npos;
  fuzz::Check(server::guardCheck(line, true).empty() == !control,
              "confirmed lines are refused exactly when they hold a control character");
  fuzz::Check(
      server::guardCheck(line, false).empty() == (!control && !destructive),
      "unconfirmed lines are refused when they hold a control character or are destructive");

  // Stored for later, a command's own quotes become single quotes, which the console reads as
  // quotes inside the stored command: a line without quotes keeps its verdict when stored.
  const bool quoted = line.find_first_of("\"'") != std::string::npos;
  // Only a command its checking factory takes reaches a builder (one without a control character).
  auto command = commands::StoredCommand::Make("command", line);
  auto cue = commands::CueNumber::Make("cue", 1);
  auto setting = commands::PropertySetting::Make("property", "Command", "value", line);
  auto name = commands::Name::Make("name", "m");
  fuzz::Check(command.has_value() == setting.has_value(),
              "a cue's Command takes exactly the commands a macro line takes");
  if (destructive && !quoted && command && setting && cue && name) {
    for (const std::string& set : commands::SetMacroLineCommand(1, 2, *command)) {
      fuzz::Check(safety::Classify(set) == safety::ClassDestructive,
                  "a macro line's Command set to a destructive line is destructive");
    }
    bool anyDestructive = false;
    for (const std::string& l : commands::BuildMacro(3, {{*command, std::nullopt}}, *name, true)) {
      anyDestructive = anyDestructive || safety::Classify(l) == safety::ClassDestructive;
    }
    fuzz::Check(anyDestructive, "a macro built with a destructive line holds a destructive line");
    for (const std::string& set : commands::SetCueProperty(*cue, *setting, 1)) {
      fuzz::Check(safety::Classify(set) == safety::ClassDestructive,
                  "a cue's Command set to a destructive line is destructive");
    }
  }
  return 0;
}
