// Risk classification of command lines and the read-only switch. A keyword test on the text, not
// a parser of the console's language. All functions are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::safety {

// "read" < "write" < "destructive".
using CommandClass = std::string;
inline constexpr const char* ClassRead = "read";
inline constexpr const char* ClassWrite = "write";
inline constexpr const char* ClassDestructive = "destructive";

// The highest class among the line's segments (cut at every ';', quotes included); segments that
// are blank are skipped; a line with no classified segment is "write".
CommandClass Classify(std::string_view line);

// One segment as cut (not trimmed), case-insensitive, leading whitespace allowed:
// "destructive" when its first word is Delete, Remove or Move shortened to no fewer than three
// letters (Del, Rem, Mov, ...) or Cut; when it holds /Overwrite shortened down to /o as a word
// anywhere; or when it sets a Command property (a macro line's or a cue's command, run later by
// the console) to a command line that is itself destructive. Otherwise "read" when its first word
// is List, Dump or Export; else "write".
CommandClass classifySegment(std::string_view segment);

// The first control character (below 0x20, or DEL) in line, or npos. A command line is one line:
// a line feed or carriage return would make the console read two.
size_t ControlCharacter(std::string_view line);

// Read-only mode: on when MA3_READ_ONLY says so or the read-only lock is on (readonly_lock.h);
// both are read on every call, so a running server follows a change at its next write.
// MA3_READ_ONLY is trimmed and compared case-insensitively: 1, true, yes, on turn it on; unset,
// empty, 0, false, no, off leave it off; any other value turns it on and is kept in notUnderstood.
struct ReadOnlyMode {
  bool on = false;
  std::string notUnderstood;  // the raw MA3_READ_ONLY value when it was none of the above
  bool env = false;           // MA3_READ_ONLY turns it on (also when not understood)
  bool lock = false;          // the read-only lock turns it on
  std::string lockProblem;    // why the lock counts as on although nobody set it; else empty
};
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

// The checklist's line: "Read-only mode is on (<why>): every write is refused." with the lift
// and the note; empty when read-only mode is off.
std::string ReadOnlyLine(const ReadOnlyMode& mode);

}  // namespace tessaly::safety
