/*
 * Reads loosely typed values as text or numbers, and builds the lines, CSV and markdown that
 * reports are made of. Range helpers parse and sort the numbers, then describe the extent, the
 * gaps and the repeats, with long lists cut short and the rest counted. The CSV and markdown
 * writers escape cells in their own ways before joining them. The summary file and the digest put
 * these pieces together, and both show at most kShownRows rows and name the data file for the
 * rest.
 */
#include "reports/table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/decimal.h"
#include "core/text.h"
#include "core/utf8.h"

namespace tessaly::reports {

namespace {

// Joins the integers shown and, when total exceeds their number, " (+%d more)".
std::string joinInts(std::span<const int64_t> shown, uint64_t total) {
  std::string out;
  for (int64_t v : shown) {
    if (!out.empty()) out += ", ";
    out += std::to_string(v);
  }
  // With 5 integers shown out of a total of 12 this adds " (+7 more)".
  if (total > shown.size()) out += " (+" + std::to_string(total - shown.size()) + " more)";
  return out;
}

std::string joinLine(const std::vector<std::string>& cells, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += sep;
    out += cells[i];
  }
  return out;
}

}  // namespace

std::string shortNumber(double v) { return core::FormatNumber(v); }

std::string str(const Value& v) {
  // Null gives an empty cell; the check below treats the text "<nil>" the same way.
  if (v.is_null()) return "";
  std::string s = core::DefaultText(v);
  return s == "<nil>" ? std::string() : s;
}

// Gives a number for JSON numbers and for text that is a number as a whole; anything else gives
// none. Callers that need a finite value check that themselves.
std::optional<double> num(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_null()) return std::nullopt;
  std::string text = v.is_string() ? std::string(core::TrimSpace(v.get_ref<const std::string&>()))
                                   : core::DefaultText(v);
  std::string_view s = text;
  // Drops one leading plus, so "+5" reads as 5. In "+-5" and "++5" the plus stays, so that
  // stripping it cannot turn them into something that parses.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [p, ec] = core::FromChars(s.data(), s.data() + s.size(), d);
  // The whole text must be consumed: "3s" is not read as 3.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

std::string mdCell(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // A bare bar would start a new cell and a newline would end the row, so the first is escaped
    // and the second becomes a space.
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string plural(int64_t n) { return n == 1 ? "" : "s"; }

std::string filename(std::string_view path) {
  // Accepts both kinds of slash on any platform: "out/patch.csv" gives "patch.csv", and a path
  // without a slash is returned whole.
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void counter::add(std::string_view key) {
  // Empty keys are not tallied, so they count neither in top nor as distinct.
  if (key.empty()) return;
  auto it = counts_.find(key);
  if (it == counts_.end()) {
    counts_.emplace(std::string(key), 1);
    // order_ receives a key once, when its count is created. top relies on both holding the same
    // keys.
    order_.emplace_back(key);
  } else {
    ++it->second;
  }
}

std::string counter::top(size_t n) const {
  std::vector<const std::string*> keys;
  keys.reserve(order_.size());
  for (const std::string& k : order_) keys.push_back(&k);
  // The sort must be stable: keys with equal counts then stay in the order they were first added.
  // The pointers refer to strings in order_, which is not changed here.
  std::stable_sort(keys.begin(), keys.end(), [this](const std::string* a, const std::string* b) {
    return counts_.find(*a)->second > counts_.find(*b)->second;
  });
  std::string out;
  size_t shown = std::min(n, keys.size());
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += *keys[i] + " ×" + std::to_string(counts_.find(*keys[i])->second);
  }
  // With 7 keys and n at 6 this adds ", +1 more".
  if (keys.size() > n) out += ", +" + std::to_string(keys.size() - n) + " more";
  return out;
}

std::vector<int64_t> intsIn(std::span<const Value> values) {
  std::vector<int64_t> out;
  for (const Value& v : values) {
    std::optional<double> d = num(v);
    // Keeps whole finite numbers, including numeric text: 4 and "4" both give 4, while 2.5 is
    // dropped.
    if (!d || !std::isfinite(*d) || *d != std::trunc(*d)) continue;
    // The cast is undefined outside the int64_t range. The lower bound, -2^63, fits and is kept;
    // the upper bound, 2^63, does not fit and is excluded.
    if (*d < -9.2233720368547758e18 || *d >= 9.2233720368547758e18) continue;
    out.push_back(static_cast<int64_t>(*d));
  }
  return out;
}

std::string listInts(std::span<const int64_t> values, size_t max) {
  // first requires a count no larger than the span, hence the min.
  return joinInts(values.first(std::min(max, values.size())), values.size());
}

namespace {

// "Gaps: %s" over sorted integers (repeats allowed), when any integer between the first and the
// last is missing.
std::optional<std::string> gapLine(const std::vector<int64_t>& sorted) {
  std::vector<int64_t> gaps;  // the first kListedInts missing integers
  // Counted by subtraction, apart from the list, so the total is right even when few integers are
  // listed. From 1 to 5 it adds 5 - 1 - 1 = 3.
  uint64_t gapCount = 0;
  for (size_t i = 1; i < sorted.size(); ++i) {
    const int64_t a = sorted[i - 1];
    const int64_t b = sorted[i];
    if (a == b) continue;
    // b > a, so the unsigned difference is exact.
    gapCount += static_cast<uint64_t>(b) - static_cast<uint64_t>(a) - 1;
    // Stops once the list is full, so a gap of billions costs no more than a small one. a + 1
    // cannot overflow because a is below b.
    for (int64_t v = a + 1; v < b && gaps.size() < kListedInts; ++v) gaps.push_back(v);
  }
  if (gapCount == 0) return std::nullopt;
  return "Gaps: " + joinInts(gaps, gapCount);
}

// A number as a range end or list item: whole numbers as decimal integers, others in the short
// number form.
std::string numberText(double v) {
  // Below 2^53 a whole double is an exact integer, so 4.0 prints as "4". Larger and fractional
  // values use the short form.
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) {
    return std::to_string(static_cast<int64_t>(v));
  }
  return shortNumber(v);
}

}  // namespace

// Takes the integers by value because it sorts them. The result is empty for no integers,
// otherwise the range line followed by gaps and duplicates where there are such.
std::vector<std::string> rangeGaps(std::vector<int64_t> ints, std::string_view label,
                                   std::string_view noun) {
  if (ints.empty()) return {};
  std::sort(ints.begin(), ints.end());
  const int64_t n = static_cast<int64_t>(ints.size());
  std::vector<std::string> lines;
  lines.push_back(std::string(label) + " " + std::to_string(ints.front()) + "–" +
                  std::to_string(ints.back()) + " (" + std::to_string(n) + " " + std::string(noun) +
                  plural(n) + ")");
  if (std::optional<std::string> gaps = gapLine(ints)) lines.push_back(std::move(*gaps));
  std::vector<int64_t> dups;
  for (size_t i = 1; i < ints.size(); ++i) {
    // Sorting puts equal values side by side, and the check against the last entry lists 4, 4, 4
    // once.
    if (ints[i - 1] == ints[i] && (dups.empty() || dups.back() != ints[i])) {
      dups.push_back(ints[i]);
    }
  }
  if (!dups.empty()) lines.push_back("Duplicates: " + listInts(dups, kListedInts));
  return lines;
}

std::vector<std::string> numberRange(std::span<const Value> values, std::string_view label,
                                     std::string_view noun) {
  // Kept as doubles so that a cue such as 2.5 counts in the range and among the duplicates.
  std::vector<double> numbers;
  for (const Value& v : values) {
    if (std::optional<double> d = num(v); d && std::isfinite(*d)) numbers.push_back(*d);
  }
  if (numbers.empty()) return {};
  std::sort(numbers.begin(), numbers.end());
  const int64_t n = static_cast<int64_t>(numbers.size());
  std::vector<std::string> lines;
  lines.push_back(std::string(label) + " " + numberText(numbers.front()) + "–" +
                  numberText(numbers.back()) + " (" + std::to_string(n) + " " + std::string(noun) +
                  plural(n) + ")");
  // Gaps are judged on whole numbers alone: 1, 2, 2.5 and 4 lack 3.
  std::vector<int64_t> whole = intsIn(values);
  std::sort(whole.begin(), whole.end());
  if (std::optional<std::string> gaps = gapLine(whole)) lines.push_back(std::move(*gaps));
  std::vector<std::string> dups;  // the first kListedInts numbers that repeat
  size_t dupCount = 0;
  for (size_t i = 1; i < numbers.size(); ++i) {
    // Passes just the second member of a run of equal numbers. In 4, 4, 4 the second 4 is recorded
    // and the third is skipped because it also equals the value two places back.
    if (numbers[i - 1] != numbers[i] || (i >= 2 && numbers[i - 2] == numbers[i])) continue;
    if (dups.size() < kListedInts) dups.push_back(numberText(numbers[i]));
    ++dupCount;
  }
  if (dupCount > 0) {
    std::string line = "Duplicates: ";
    for (size_t i = 0; i < dups.size(); ++i) line += (i > 0 ? ", " : "") + dups[i];
    if (dupCount > dups.size()) line += " (+" + std::to_string(dupCount - dups.size()) + " more)";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> csvFields(const std::vector<std::string>& fields) {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const std::string& f : fields) {
    // Fields without a quote, comma or newline are written as they are.
    if (f.find_first_of("\",\n") == std::string::npos) {
      out.push_back(f);
      continue;
    }
    std::string q = "\"";
    for (char c : f) {
      // A quote inside a quoted field is doubled, so a"b becomes "a""b".
      if (c == '"') q += '"';
      q += c;
    }
    q += '"';
    out.push_back(std::move(q));
  }
  return out;
}

std::string FormatCSV(const Table& t) {
  std::string out = joinLine(csvFields(t.Columns), ",") + "\n";
  for (const auto& row : t.Rows) out += joinLine(csvFields(row), ",") + "\n";
  return out;
}

std::string markdownTable(const std::vector<std::string>& columns,
                          const std::vector<std::vector<std::string>>& rows, size_t limit) {
  std::string out = "| " + joinLine(columns, " | ") + " |\n";
  out += "| ";
  // Starts at 1 because the last separator cell is written apart, with the line end.
  for (size_t i = 1; i < columns.size(); ++i) out += "--- | ";
  out += "--- |\n";  // a table without columns still gets one separator cell
  // A limit of 0, or one not below the row count, shows all rows.
  size_t shown = (limit > 0 && limit < rows.size()) ? limit : rows.size();
  for (size_t r = 0; r < shown; ++r) {
    std::vector<std::string> cells;
    cells.reserve(rows[r].size());
    for (const std::string& c : rows[r]) cells.push_back(mdCell(c));
    out += "| " + joinLine(cells, " | ") + " |\n";
  }
  return out;
}

std::string FormatSummary(std::string_view title, const std::vector<std::string>& summary,
                          std::string_view dataFile, const Table& t) {
  std::string out = "# " + std::string(title) + "\n\n";
  if (!summary.empty()) {
    out += "## Summary\n\n";
    for (const std::string& s : summary) out += "- " + s + "\n";
    out += "\n";
  }
  const size_t n = t.rowCount();
  // Without rows the text ends here, with no table and no mention of the data file.
  if (n == 0) return out + "No rows.\n";
  if (n > kShownRows) {
    out += "## Sample (first " + std::to_string(kShownRows) + " of " + std::to_string(n) +
           " rows)\n\n";
  } else {
    out += "## Rows (" + std::to_string(n) + ")\n\n";
  }
  // Uses the same bound as the heading above, so the stated number of rows matches what is shown.
  out += markdownTable(t.Columns, t.Rows, kShownRows);
  out += "\nFull data: " + std::string(dataFile) + "\n";
  return out;
}

std::string Digest::String() const {
  // Table here is the digest's member, not the type of that name.
  const int64_t n = static_cast<int64_t>(Table.rowCount());
  std::string out = Title + "\n";
  out += "Summary: " + SummaryPath + "\n";
  // Without a data path the line is left out, and the row count with it.
  if (!DataPath.empty()) {
    out += "Data:    " + DataPath + " (" + std::to_string(n) + " row" + plural(n) + ")\n";
  }
  if (!Summary.empty()) {
    out += "\nSummary\n";
    for (const std::string& s : Summary) out += "- " + s + "\n";
  }
  if (n > 0) {
    const int64_t shown = std::min<int64_t>(n, kShownRows);
    out += "\nFirst " + std::to_string(shown) + " row" + plural(n) + ":\n";
    out += markdownTable(Table.Columns, Table.Rows, kShownRows);
    // Entered only when rows were held back, so a reader of a partial table learns how many are
    // missing and where they are.
    if (n > shown) {
      out += "\n" + std::to_string(n - shown) + " more row" + plural(n - shown) + " in " +
             filename(DataPath) + ".\n";
      out +=
          "\nThe rows were NOT all returned here. Read what you need from the CSV with "
          "ma3_read_export (grep=\"…\" to filter, rows=\"11-60\" for a slice) rather than "
          "regenerating the report.";
    }
  }
  return out;
}

}  // namespace tessaly::reports
