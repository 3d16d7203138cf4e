// The four kinds of show documentation: the cue list of one sequence, the patch sheet, the show
// overview, and a table of one element type out of an exported XML file. For each: its input
// records, title, table and summary lines (the short analysis that the markdown file and the
// digest lead with). Pure functions that never fail: missing data shows as empty cells and is
// counted in the summaries; values that are not numbers are left out of sums and ranges.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/table.h"

namespace tessaly::reports {

// Trigger types named on the cue list's trigger line; fixture types on the patch summary.
inline constexpr size_t kTopTriggers = 6;
inline constexpr size_t kTopFixtureTypes = 8;

// One cue of a sequence. Value fields keep the plugin's value (null when absent).
struct CueData {
  Value No;  // the cue number as displayed, e.g. 1, 2.5
  std::string Name;
  std::string TrigType;
  Value TrigTime;
  Value Fade;
  Value Delay;
  std::string Command;  // the cue's command cell
};

// One patched fixture.
struct FixtureData {
  Value FID;
  Value CID;
  std::string Name;
  std::string Type;  // fixture type name
  std::string Mode;
  std::string Patch;  // "universe.address"
};

struct SequenceData {
  Value No;
  std::string Name;
  int64_t CueCount = 0;
};

struct MacroData {
  Value No;
  std::string Name;
  int64_t LineCount = 0;
};

struct PresetPoolData {
  Value No;
  std::string Name;  // the pool's feature, e.g. Color
};

// The input of the patch sheet.
struct PatchData {
  std::optional<int64_t> Total;     // fixtures in the show, when the plugin said
  std::optional<int64_t> Returned;  // fixtures the plugin sent, when it said
  std::vector<FixtureData> Fixtures;
};

// The input of the show overview.
struct ShowOverviewData {
  std::vector<SequenceData> Sequences;
  std::vector<MacroData> Macros;
  std::vector<PresetPoolData> PresetPools;
  PatchData PatchSheet;
};

// One element type of an XML export flattened to attribute rows.
struct XMLTableData {
  std::string Element;                                      // the element name as asked for
  std::string File;                                         // the export's file name as given
  std::vector<std::string> Attributes;                      // each name once, first-seen order
  std::vector<std::map<std::string, std::string>> Records;  // one per element, document order
};

Table CueListTable(const std::vector<CueData>& cues);
std::vector<std::string> SummarizeCueList(const std::vector<CueData>& cues);

// "Patch Sheet — %d fixture%s", with " (showing %d of %d)" when truncated.
std::string PatchTitle(const PatchData& p);
Table PatchTable(const PatchData& p);
// The universe and address of a patch address such as "2.512", or none when it does not read
// as two base-10 integers around the first ".".
std::optional<std::pair<int64_t, int64_t>> universeOf(std::string_view patch);
std::vector<std::string> SummarizePatch(const PatchData& p);

// The whole markdown text of the show overview file.
std::string FormatShow(const ShowOverviewData& d);
std::vector<std::string> SummarizeShow(const ShowOverviewData& d);

// "%s — %d element%s from %s".
std::string XMLTitle(const XMLTableData& d);
std::vector<std::string> SummarizeXMLTable(const XMLTableData& d);
Table XMLTable(const XMLTableData& d);

}  // namespace tessaly::reports
