// The toolkit that renders every show report: cell text of loosely typed read-back values, a
// frequency counter, integer range analysis (gaps and duplicates), and the three artefacts built
// from one table: the CSV file, the markdown summary file and the digest returned to the
// assistant. Pure functions: values in, text out; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::reports {

// A read-back value as it came from the plugin's JSON: null (also for absent), text, number,
// boolean, or (rarely) a list or an object.
using Value = nlohmann::json;

// Rows shown in the markdown file and the digest.
inline constexpr size_t kShownRows = 10;
// Integers listed per gap or duplicate list.
inline constexpr size_t kListedInts = 10;

// A report's columns and rows. Rows are not padded or cut to the number of columns.
struct Table {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;

  size_t rowCount() const { return Rows.size(); }
};

// What the report tool returns to the assistant.
struct Digest {
  std::string Title;
  std::string SummaryPath;  // full path of the markdown file
  std::string DataPath;     // full path of the CSV file; empty when there is none
  std::vector<std::string> Summary;
  reports::Table Table;  // empty for the show overview

  // The digest text: title, file lines, summary, the first rows, and, when rows were left out,
  // how many and the advice to read the rest from the CSV.
  std::string String() const;
};

// The short number form: shortest round-trip digits; exponent form when the decimal exponent
// is below -4 or 6 or more (1e+06, 2.5e-05), else plain (0, 12, 2.5, 100000, 0.0001).
std::string shortNumber(double v);

// Cell text of a value: "" for null; text as it is; true/false; numbers in the short form;
// lists and objects as compact JSON. A text form of exactly "<nil>" gives "".
std::string str(const Value& v);

// The value as a number: numbers as they are; texts trimmed of white space and parsed as a
// floating-point number; anything else (null, booleans, lists, objects) is not a number.
std::optional<double> num(const Value& v);

// Markdown cell text: "|" becomes "\|", then each LF a blank. Nothing else is escaped.
std::string mdCell(std::string_view s);

// "" when n is exactly 1, else "s".
std::string plural(int64_t n);

// The part of a path after its last slash or backslash.
std::string filename(std::string_view path);

// Counts text keys, remembering the order in which they were first seen.
class counter {
 public:
  // An empty key is ignored.
  void add(std::string_view key);
  size_t distinct() const { return order_.size(); }
  // The n most frequent keys as "key ×count" joined by ", " (ties keep first-seen order),
  // then ", +%d more" when keys were left out. "" when empty.
  std::string top(size_t n) const;

 private:
  std::map<std::string, int64_t, std::less<>> counts_;
  std::vector<std::string> order_;
};

// The whole numbers among the values, in order (numbers, or texts that read as numbers, whose
// value has no fractional part and lies in the 64-bit integer range).
std::vector<int64_t> intsIn(std::span<const Value> values);

// Zero to three summary lines: "%s %d–%d (%d %s%s)", "Gaps: %s", "Duplicates: %s". Empty input
// gives no line. Gaps are counted without listing more than kListedInts of them, so any range
// width is cheap.
std::vector<std::string> rangeGaps(std::vector<int64_t> ints, std::string_view label,
                                   std::string_view noun);

// Zero to three summary lines over values that may have fractions, such as cue numbers (values
// that are not finite numbers are skipped; empty input gives no line): "%s %s–%s (%d %s%s)" with
// the lowest and the highest number (whole numbers as integers, others in the short number form)
// and how many numbers there are, repeats included; "Gaps: %s", the whole numbers missing between
// the lowest and the highest whole number (a fractional number fills no gap); "Duplicates: %s",
// each number that occurs more than once, at most kListedInts of them then " (+%d more)".
std::vector<std::string> numberRange(std::span<const Value> values, std::string_view label,
                                     std::string_view noun);

// The first max values joined by ", ", then " (+%d more)" when values were left out.
std::string listInts(std::span<const int64_t> values, size_t max);

// Each field as CSV needs it: quoted (inner quotes doubled) when it holds a double quote, a
// comma or an LF; otherwise as it is.
std::vector<std::string> csvFields(const std::vector<std::string>& fields);

// Header line and one line per row, each ended by LF; no byte-order mark.
std::string FormatCSV(const Table& t);

// Header, separator and row lines (each ended by LF); only the first limit rows when limit is
// above zero and below the row count.
std::string markdownTable(const std::vector<std::string>& columns,
                          const std::vector<std::vector<std::string>>& rows, size_t limit);

// The markdown summary file: title, summary lines, the first rows and the data file's name.
std::string FormatSummary(std::string_view title, const std::vector<std::string>& summary,
                          std::string_view dataFile, const Table& t);

}  // namespace tessaly::reports
