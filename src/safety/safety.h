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

// One segment as cut (not trimmed): "destructive" when it starts with Delete/Remove/Cut/Move as a
// word or holds /Overwrite as a word anywhere; else "read" when it starts with List/Dump/Export as
// a word; else "write". Case-insensitive; leading whitespace allowed.
CommandClass classifySegment(std::string_view segment);

// True when MA3_READ_ONLY, lower-cased, is exactly "1", "true" or "yes". Read on every call.
bool IsReadOnly();

}  // namespace tessaly::safety
