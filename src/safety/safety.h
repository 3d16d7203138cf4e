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

// The read-only switch as MA3_READ_ONLY sets it, read on every call. The value is trimmed and
// compared case-insensitively: 1, true, yes, on turn it on; unset, empty, 0, false, no, off leave
// it off; any other value turns it on and is kept in notUnderstood.
struct ReadOnlyMode {
  bool on = false;
  std::string notUnderstood;  // the raw value when it was none of the above
};
ReadOnlyMode ReadOnly();

// ReadOnly().on.
bool IsReadOnly();

// A sentence saying which MA3_READ_ONLY value was not understood and that read-only mode is on
// because of it; empty when the value was understood.
std::string ReadOnlyNote(const ReadOnlyMode& mode);

}  // namespace tessaly::safety
