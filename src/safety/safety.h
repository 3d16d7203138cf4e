// The guard's judgement of command lines and the read-only switch. The judgement reads the words of
// a line against a table of what is safe to send unasked (words.txt); anything else, known or not,
// needs the user's confirmation. It is not a parser of the console's language. All functions are
// safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::safety {

// "read" < "write" < "destructive".
using CommandClass = std::string;
inline constexpr const char* ClassRead = "read";
inline constexpr const char* ClassWrite = "write";
inline constexpr const char* ClassDestructive = "destructive";

// How the guard treats a word of its table (words.txt).
enum class WordUse {
  kSafe,     // sent unasked
  kConfirm,  // needs confirm=true
  kRuns,     // a property whose value the console runs later as a command line
};

// One entry of the table.
struct Word {
  std::string word;  // as the table writes it
  WordUse use = WordUse::kConfirm;
  std::string what;  // what the word does
  std::string fact;  // the manual page the entry rests on
};

// The table, parsed once on first use; an entry that does not parse is left out (a unit test
// holds the table to parse whole).
const std::vector<Word>& WordTable();

// The entry of a word, compared whole and without regard to case; nullptr when the table does not
// list it.
const Word* LookUp(std::string_view word);

// True when the property's value is a command line that the console runs later (a macro line's or
// a cue's Command, an executor's KeyCmd, EncoderLeftCmd, EncoderRightCmd).
bool RunsCommand(std::string_view property);

// What the guard decides about a command line.
struct Verdict {
  bool confirm = false;      // the line needs confirm=true
  std::string word;          // the word that needs it, as written
  std::string why;           // what that word does, or why Tessaly does not know it
  std::string stored;        // when the word is in a command stored to run later: that command
  bool destructive = false;  // Delete, Remove, Cut or Move opening a segment, or /Overwrite
};

// Judges a command line: it may go out unasked only when every word outside double quotes is
// listed as safe (or is a number), the line being read both as cut at every ';' and as cut at the
// ';' outside quotes. The value given to a property that runs a command (RunsCommand) is judged as
// a command line of its own. A segment equal to trigger (the plugin trigger; empty for none) is
// safe. When several words need confirm, the first destructive one is named, else the first one.
Verdict Judge(std::string_view line, std::string_view trigger = {});

// The class of a line: "destructive" when Judge asks for confirm; "read" when every segment
// starts with List; else "write".
CommandClass Classify(std::string_view line);

// The class of one segment as cut (Classify on the segment alone).
CommandClass classifySegment(std::string_view segment);

// Read-only mode: on when MA3_READ_ONLY says so or the read-only lock is on (readonly_lock.h).
// MA3_READ_ONLY is a switch (core::ParseSwitch): on turns it on; unset, empty, "null" and off
// leave it off; any other value turns it on and is kept in notUnderstood.
struct ReadOnlyMode {
  bool on = false;
  std::string notUnderstood;  // the raw MA3_READ_ONLY value when it was none of the above
  bool env = false;           // MA3_READ_ONLY turns it on (also when not understood)
  bool lock = false;          // the read-only lock turns it on
  std::string lockProblem;    // why the lock counts as on although nobody set it; else empty
};

// MA3_READ_ONLY's part of read-only mode, read once where a server starts.
struct ReadOnlySetting {
  bool on = false;              // MA3_READ_ONLY turns read-only mode on
  std::string notUnderstood{};  // the raw value when it was not understood (on is then true)
};
ReadOnlySetting ParseReadOnly(std::string_view raw);

// The mode with MA3_READ_ONLY's part given; the lock is read now, on every call, so a running
// server follows it at its next write.
ReadOnlyMode ReadOnly(const ReadOnlySetting& env);

// ReadOnly with MA3_READ_ONLY read from this process's environment now (the command-line roles
// and the application, which have no settings of their own).
ReadOnlyMode ReadOnly();

// ReadOnly().on.
bool IsReadOnly();

// A sentence saying which MA3_READ_ONLY value was not understood and that read-only mode is on
// because of it; empty when the value was understood.
std::string ReadOnlyNote(const ReadOnlyMode& mode);

// Which switches turn read-only mode on, for a parenthesis: "MA3_READ_ONLY set", "read-only lock
// on", "read-only lock counts as on: <problem>", or two of them joined by ", and ".
std::string ReadOnlyWhy(const ReadOnlyMode& mode);

// How to lift it, one or two sentences; empty when only MA3_READ_ONLY is on (its name says it).
std::string ReadOnlyLift(const ReadOnlyMode& mode);

// The refusal of a write in read-only mode: "Server is in read-only mode (<why>); refusing to
// <refusing>." followed by the lift and the note when they are not empty.
std::string ReadOnlyRefusal(const ReadOnlyMode& mode, std::string_view refusing);

// The checklist's line: "Read-only mode is on (<why>): every write to the console is refused." with
// the lift and the note; empty when read-only mode is off.
std::string ReadOnlyLine(const ReadOnlyMode& mode);

}  // namespace tessaly::safety
