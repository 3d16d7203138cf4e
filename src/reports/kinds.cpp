/*
 * Turns show records into table rows, titles and short summary lines. A table function maps one
 * record to one row in column order, while its summary counterpart walks the records once to
 * gather totals and then adds lines in a fixed order, mostly leaving out those with nothing to
 * report. The patch summary is reused by both the overview file and the show summary, so a change
 * to its lines appears in both. Parsing of loose values, tallies, ranges and gaps comes from the
 * table helpers.
 */
#include "reports/kinds.h"

#include <charconv>
#include <cmath>
#include <map>

#include "core/integer.h"
#include "core/utf8.h"

namespace tessaly::reports {

namespace {

// The extent of one universe in the patch summary.
struct span {
  int64_t count = 0;
  // Lowest and highest address seen, both inclusive. The zeros are placeholders, since the first
  // fixture of a universe supplies both values.
  int64_t lo = 0;
  int64_t hi = 0;
};

// The noun is given in the singular: 1 and "cue" give "1 cue", while 0 gives "0 cues".
std::string countOf(int64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + plural(n);
}

// A number with one decimal, rounded from its exact binary value (the %.1f form).
std::string oneDecimal(double v) {
  if (!std::isfinite(v)) return shortNumber(v);
  char buf[512];
  // The largest double has 309 digits before the point, so with a sign, the point and one decimal
  // it still fits in buf. 5.0 / 3 comes out as "1.7".
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (ec != std::errc()) return shortNumber(v);
  return std::string(buf, p);
}

// str of a text value: the text, except that "<nil>" renders empty.
std::string text(const std::string& s) { return s == "<nil>" ? std::string() : s; }

// Takes more by value so that its strings can be moved out instead of copied.
void appendAll(std::vector<std::string>& out, std::vector<std::string> more) {
  for (std::string& s : more) out.push_back(std::move(s));
}

}  // namespace

Table CueListTable(const std::vector<CueData>& cues) {
  // The cells pushed below must keep this column order. An empty cue list gives a table with
  // headings and no rows.
  Table t{{"Cue", "Name", "Trig", "Time", "Fade", "Delay", "Command"}, {}};
  t.Rows.reserve(cues.size());
  for (const CueData& c : cues) {
    t.Rows.push_back({str(c.No), text(c.Name), text(c.TrigType), str(c.TrigTime), str(c.Fade),
                      str(c.Delay), text(c.Command)});
  }
  return t;
}

// The order of the lines is part of the result: number range, gaps and duplicates, then triggers,
// timed triggers, fades, commands and unnamed cues.
std::vector<std::string> SummarizeCueList(const std::vector<CueData>& cues) {
  if (cues.empty()) return {"No cues in this sequence."};
  std::vector<Value> numbers;
  numbers.reserve(cues.size());
  counter triggers;
  int64_t timed = 0;
  double timedTotal = 0;
  double fadeTotal = 0;
  int64_t commands = 0;
  int64_t unnamed = 0;
  for (const CueData& c : cues) {
    numbers.push_back(c.No);
    triggers.add(c.TrigType);
    // Null, text that is not a number, and zero or negative times are not counted as timed. Times
    // of "2.5", 3, 0 and "abc" give two timed cues totalling 5.5.
    if (std::optional<double> t = num(c.TrigTime); t && *t > 0) {
      ++timed;
      timedTotal += *t;
    }
    // Negative fades are added as they are; the fade line appears only if the final sum is above
    // zero.
    if (std::optional<double> f = num(c.Fade)) fadeTotal += *f;
    if (!c.Command.empty()) ++commands;
    if (c.Name.empty()) ++unnamed;
  }

  // Adds nothing when no cue has a usable number, so the trigger line can then come first.
  std::vector<std::string> lines = numberRange(numbers, "Cues", "cue");
  if (triggers.distinct() > 0) lines.push_back("Triggers: " + triggers.top(kTopTriggers));
  if (timed > 0) {
    lines.push_back("Timed triggers: " + countOf(timed, "cue") + " totalling " +
                    shortNumber(timedTotal) + "s — the sequence's unattended runtime");
  }
  if (fadeTotal > 0) {
    // The average is over all cues, including those without a fade: fades of 2, 3 and none give 5
    // / 3, shown as 1.7. The early return for an empty list keeps the divisor above zero.
    lines.push_back("Fade: " + shortNumber(fadeTotal) + "s total, " +
                    oneDecimal(fadeTotal / static_cast<double>(cues.size())) + "s average per cue");
  }
  if (commands > 0) {
    lines.push_back(countOf(commands, "cue") +
                    " fire a Command (needs \"Command Enable\" on the sequence)");
  }
  if (unnamed > 0) lines.push_back(countOf(unnamed, "cue") + " unnamed");
  return lines;
}

std::string PatchTitle(const PatchData& p) {
  // The reported total wins over the number of records held, so a total of 1200 with 1000 records
  // is titled as 1200 fixtures.
  int64_t n = p.Total.value_or(static_cast<int64_t>(p.Fixtures.size()));
  std::string title = "Patch Sheet — " + countOf(n, "fixture");
  // Both counts must be known before the title can speak of truncation; equal counts add nothing.
  if (p.Total && p.Returned && *p.Returned < *p.Total) {
    title += " (showing " + std::to_string(*p.Returned) + " of " + std::to_string(*p.Total) + ")";
  }
  return title;
}

Table PatchTable(const PatchData& p) {
  Table t{{"FID", "CID", "Name", "Type", "Mode", "Patch"}, {}};
  t.Rows.reserve(p.Fixtures.size());
  for (const FixtureData& f : p.Fixtures) {
    t.Rows.push_back(
        {str(f.FID), str(f.CID), text(f.Name), text(f.Type), text(f.Mode), text(f.Patch)});
  }
  return t;
}

// The split is at the first dot and both halves must parse completely, so "1.2.3" fails on the
// address "2.3". Spaces around either half are allowed: " 3 . 07 " gives 3 and 7. No range is
// enforced, so "1.-2" gives 1 and -2.
std::optional<std::pair<int64_t, int64_t>> universeOf(std::string_view patch) {
  patch = core::TrimSpace(patch);
  size_t dot = patch.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> universe = core::ParseInt(core::TrimSpace(patch.substr(0, dot)));
  std::optional<int64_t> address = core::ParseInt(core::TrimSpace(patch.substr(dot + 1)));
  if (!universe || !address) return std::nullopt;
  return std::make_pair(*universe, *address);
}

std::vector<std::string> SummarizePatch(const PatchData& p) {
  // Comes before the truncation check, so a patch without records yields just this line, whatever
  // its reported total.
  if (p.Fixtures.empty()) return {"No fixtures patched."};
  counter types;
  std::vector<Value> fids;
  fids.reserve(p.Fixtures.size());
  // An ordered map, so universes are listed by ascending number and not in fixture order.
  std::map<int64_t, span> universes;
  int64_t unaddressed = 0;
  for (const FixtureData& f : p.Fixtures) {
    types.add(f.Type);
    fids.push_back(f.FID);
    std::optional<std::pair<int64_t, int64_t>> at = universeOf(f.Patch);
    // A patch text that does not parse still counts towards the types and FIDs, but belongs to no
    // universe.
    if (!at) {
      ++unaddressed;
      continue;
    }
    // A new universe starts with lo and hi at this fixture's address; starting from 0 would pull
    // the lower end down. Count starts at 0 because the shared increment below also covers the
    // first fixture. Addresses 1 and 512 thus end as count 2, range 1–512.
    auto [it, fresh] = universes.try_emplace(at->first, span{0, at->second, at->second});
    span& s = it->second;
    ++s.count;
    s.lo = std::min(s.lo, at->second);
    s.hi = std::max(s.hi, at->second);
  }

  std::vector<std::string> lines;
  // Present even when no fixture has a type, since the tally skips empty keys; it then reads "(0
  // distinct)".
  lines.push_back("Fixture types: " + types.top(kTopFixtureTypes) + " (" +
                  std::to_string(types.distinct()) + " distinct)");
  if (!universes.empty()) {
    std::string list;
    for (const auto& [u, s] : universes) {
      if (!list.empty()) list += "; ";
      list += std::to_string(u) + ": " + countOf(s.count, "fixture") + ", addresses " +
              std::to_string(s.lo) + "–" + std::to_string(s.hi);
    }
    lines.push_back("Universes (" + std::to_string(universes.size()) + "): " + list);
  }
  // FIDs that are not whole numbers are dropped first, so the count on this line can be lower than
  // the number of fixtures. Five fixtures, one with a null FID, give "(4 fixtures)".
  appendAll(lines, rangeGaps(intsIn(fids), "FIDs", "fixture"));
  if (unaddressed > 0) lines.push_back(countOf(unaddressed, "fixture") + " with no patch address");
  // The same condition as in PatchTitle; the two must change together or the title and summary
  // will disagree.
  if (p.Total && p.Returned && *p.Returned < *p.Total) {
    lines.push_back("TRUNCATED: " + std::to_string(*p.Returned) + " of " +
                    std::to_string(*p.Total) +
                    " fixtures — these stats cover only what was read; raise limit for the whole "
                    "rig");
  }
  return lines;
}

std::string FormatShow(const ShowOverviewData& d) {
  int64_t cues = 0;
  std::vector<std::vector<std::string>> seqRows;
  for (const SequenceData& s : d.Sequences) {
    cues += s.CueCount;
    seqRows.push_back({str(s.No), text(s.Name), std::to_string(s.CueCount)});
  }
  std::vector<std::vector<std::string>> macroRows;
  for (const MacroData& m : d.Macros) {
    macroRows.push_back({str(m.No), text(m.Name), std::to_string(m.LineCount)});
  }
  std::vector<std::vector<std::string>> poolRows;
  for (const PresetPoolData& p : d.PresetPools) poolRows.push_back({str(p.No), text(p.Name)});

  std::string out = "# Show Overview\n\n";
  out += "## Sequences (" + std::to_string(d.Sequences.size()) + ", " + countOf(cues, "cue") +
         " total)\n\n";
  // A limit of 0 writes all rows, here and in the two tables below.
  out += markdownTable({"Seq", "Name", "Cues"}, seqRows, 0);
  out += "\n## Macros (" + std::to_string(d.Macros.size()) + ")\n\n";
  out += markdownTable({"Macro", "Name", "Lines"}, macroRows, 0);
  out += "\n## Preset pools (" + std::to_string(d.PresetPools.size()) + ")\n\n";
  out += markdownTable({"Pool", "Feature"}, poolRows, 0);
  out += "\n## Patch\n\n";
  // The patch summary has at least one line even for an empty patch, so this section is not left
  // blank.
  for (const std::string& line : SummarizePatch(d.PatchSheet)) out += "- " + line + "\n";
  out += "\nFull fixture table: run ma3_report with kind=patch (writes patch.md + patch.csv).\n";
  return out;
}

std::vector<std::string> SummarizeShow(const ShowOverviewData& d) {
  int64_t cues = 0;
  for (const SequenceData& s : d.Sequences) cues += s.CueCount;
  int64_t lines = 0;
  for (const MacroData& m : d.Macros) lines += m.LineCount;
  // These three lines stay even when their counts are zero; the patch lines follow them.
  std::vector<std::string> out = {
      countOf(static_cast<int64_t>(d.Sequences.size()), "sequence") + ", " + countOf(cues, "cue") +
          " total",
      countOf(static_cast<int64_t>(d.Macros.size()), "macro") + ", " + countOf(lines, "line") +
          " total",
      countOf(static_cast<int64_t>(d.PresetPools.size()), "preset pool"),
  };
  appendAll(out, SummarizePatch(d.PatchSheet));
  return out;
}

std::string XMLTitle(const XMLTableData& d) {
  return d.Element + " — " + countOf(static_cast<int64_t>(d.Records.size()), "element") + " from " +
         d.File;
}

Table XMLTable(const XMLTableData& d) {
  Table t{d.Attributes, {}};
  t.Rows.reserve(d.Records.size());
  // The columns come from d.Attributes alone, so a record's attribute that is not listed there
  // does not reach the table.
  for (const auto& record : d.Records) {
    std::vector<std::string> row;
    row.reserve(d.Attributes.size());
    for (const std::string& a : d.Attributes) {
      auto it = record.find(a);
      // A missing attribute becomes an empty cell, which keeps later cells under their own
      // columns. A value that is present is copied unchanged, even if it is only white space.
      row.push_back(it == record.end() ? std::string() : it->second);
    }
    t.Rows.push_back(std::move(row));
  }
  return t;
}

std::vector<std::string> SummarizeXMLTable(const XMLTableData& d) {
  if (d.Records.empty()) return {"No " + d.Element + " elements in " + d.File + "."};
  const int64_t n = static_cast<int64_t>(d.Records.size());
  std::string populated;
  std::string empty;
  int64_t emptyCount = 0;
  // An attribute lands in exactly one of the two lists, and both keep the order of d.Attributes.
  for (const std::string& a : d.Attributes) {
    int64_t count = 0;
    for (const auto& record : d.Records) {
      auto it = record.find(a);
      // White space alone counts as empty here, although the table still shows it. With " ", ""
      // and no value at all in three records, the attribute is listed as always empty.
      if (it != record.end() && !core::TrimSpace(it->second).empty()) ++count;
    }
    if (count > 0) {
      if (!populated.empty()) populated += ", ";
      populated += a + " (" + std::to_string(count) + "/" + std::to_string(n) + ")";
    } else {
      if (!empty.empty()) empty += ", ";
      empty += a;
      ++emptyCount;
    }
  }
  std::vector<std::string> lines = {
      std::to_string(n) + " " + d.Element + " element" + plural(n) + ", " +
      countOf(static_cast<int64_t>(d.Attributes.size()), "attribute")};
  if (!populated.empty()) lines.push_back("Populated: " + populated);
  if (emptyCount > 0) {
    lines.push_back("Always empty (" + std::to_string(emptyCount) + "): " + empty);
  }
  return lines;
}

}  // namespace tessaly::reports
