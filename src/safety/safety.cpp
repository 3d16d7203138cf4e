#include "safety/safety.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "core/env.h"
#include "core/text.h"
#include "safety/readonly_lock.h"

namespace tessaly::safety {
namespace {

// The patterns, compiled on first use and shared read-only by all threads afterwards. The console
// takes every keyword abbreviated: Delete, Remove and Move down to three letters, options down to
// their first letter.
struct Patterns {
  RE2 destructiveStart{R"((?i)^\s*(Del(?:e(?:te?)?)?|Rem(?:o(?:ve?)?)?|Move?|Cut)\b)"};
  RE2 overwrite{R"((?i)/o(?:v(?:e(?:r(?:w(?:r(?:i(?:te?)?)?)?)?)?)?)?\b)"};
  RE2 readStart{R"((?i)^\s*(List|Dump|Export)\b)"};
  // What comes before the value given to a Command property; the value is the rest of the
  // segment, whatever bytes it holds.
  RE2 commandValue{R"((?i)((?:^|[\s"])Command"?\s+))"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

int rank(const CommandClass& c) {
  static const std::map<std::string, int, std::less<>> ranks = {
      {ClassRead, 0}, {ClassWrite, 1}, {ClassDestructive, 2}};
  auto it = ranks.find(c);
  return it == ranks.end() ? ranks.at(ClassWrite) : it->second;
}

// Space, tab, line feed, carriage return and form feed: the whitespace of the patterns' \s.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), isSpace); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// The command line a segment stores into a Command property, with its enclosing quotes removed
// as the console reads it (the opening one alone when the segment ends inside the quotes); false
// when the segment sets no Command property.
bool storedCommand(std::string_view segment, std::string* out) {
  re2::StringPiece before;
  if (!RE2::PartialMatch(piece(segment), patterns().commandValue, &before)) return false;
  std::string_view v = trim(segment.substr(static_cast<size_t>(before.end() - segment.data())));
  // A quoted value cut at a ';' holds only its opening quote.
  if (!v.empty() && v.front() == '"') {
    v.remove_prefix(1);
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
  }
  *out = std::string(v);
  return true;
}

}  // namespace

CommandClass classifySegment(std::string_view segment) {
  const Patterns& p = patterns();
  if (RE2::PartialMatch(piece(segment), p.destructiveStart) ||
      RE2::PartialMatch(piece(segment), p.overwrite)) {
    return ClassDestructive;
  }
  // The stored text is shorter than the segment, so this recursion ends.
  if (std::string stored; storedCommand(segment, &stored) && Classify(stored) == ClassDestructive) {
    return ClassDestructive;
  }
  if (RE2::PartialMatch(piece(segment), p.readStart)) return ClassRead;
  return ClassWrite;
}

CommandClass Classify(std::string_view line) {
  CommandClass kept;
  bool any = false;
  size_t start = 0;
  while (true) {
    const size_t semi = line.find(';', start);
    const std::string_view segment =
        line.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (!isBlank(segment)) {
      CommandClass c = classifySegment(segment);
      if (!any || rank(c) > rank(kept)) kept = std::move(c);
      any = true;
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return any ? kept : CommandClass(ClassWrite);
}

size_t ControlCharacter(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return i;
  }
  return std::string_view::npos;
}

ReadOnlyMode ReadOnly() {
  ReadOnlyMode mode;
  const std::string raw = core::Getenv("MA3_READ_ONLY");
  std::string v(trim(raw));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (v == "1" || v == "true" || v == "yes" || v == "on") {
    mode.env = true;
  } else if (!(v.empty() || v == "0" || v == "false" || v == "no" || v == "off")) {
    mode.env = true;
    mode.notUnderstood = raw;
  }
  const LockState lock = ReadLock();
  mode.lock = lock.on;
  mode.lockProblem = lock.problem;
  mode.on = mode.env || mode.lock;
  return mode;
}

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

std::string ReadOnlyRefusal(const ReadOnlyMode& mode, std::string_view refusing) {
  std::string text = "Server is in read-only mode (" + ReadOnlyWhy(mode) + "); refusing to " +
                     std::string(refusing) + ".";
  if (std::string lift = ReadOnlyLift(mode); !lift.empty()) text += " " + lift;
  if (std::string note = ReadOnlyNote(mode); !note.empty()) text += " " + note;
  return text;
}

std::string ReadOnlyLine(const ReadOnlyMode& mode) {
  if (!mode.on) return {};
  std::string text = "Read-only mode is on (" + ReadOnlyWhy(mode) + "): every write is refused.";
  if (std::string lift = ReadOnlyLift(mode); !lift.empty()) text += " " + lift;
  if (std::string note = ReadOnlyNote(mode); !note.empty()) text += " " + note;
  return text;
}

}  // namespace tessaly::safety
