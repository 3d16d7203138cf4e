#include "safety/safety.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "core/env.h"

namespace tessaly::safety {
namespace {

// The patterns, compiled on first use and shared read-only by all threads afterwards.
struct Patterns {
  RE2 destructiveStart{R"((?i)^\s*(Delete|Remove|Cut|Move)\b)"};
  RE2 overwrite{R"((?i)/Overwrite\b)"};
  RE2 readStart{R"((?i)^\s*(List|Dump|Export)\b)"};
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

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

}  // namespace

CommandClass classifySegment(std::string_view segment) {
  const Patterns& p = patterns();
  if (RE2::PartialMatch(piece(segment), p.destructiveStart) ||
      RE2::PartialMatch(piece(segment), p.overwrite)) {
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

bool IsReadOnly() {
  std::string v = core::Getenv("MA3_READ_ONLY");
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v == "1" || v == "true" || v == "yes";
}

}  // namespace tessaly::safety
