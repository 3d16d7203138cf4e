/*
 * Turns console answers and XML trees into report files plus a digest of what was written. Each
 * console report asks its query, reduces the JSON answer to plain report structs through small
 * tolerant readers, then formats and writes them. Members of an unexpected type become null, empty
 * text, zero or no value instead of an error, so failures come from queries, from file writes or
 * from an XML element that is not found. The table reports all end in writeTableReport, while the
 * show overview writes its single markdown file itself.
 */
#include "exports/reportfiles.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace tessaly::exports {

using nlohmann::json;

namespace {

// The member's value when present (null stays null); null when absent.
json raw(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? json() : *it;
}

// The member's default text form when present and not null; otherwise "".
std::string text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? std::string() : core::DefaultText(*it);
}

// The member truncated toward zero when it is a finite number inside the 64-bit integer range
// (no count of the console reaches beyond); none otherwise.
std::optional<int64_t> wholeNumber(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // The bound is 2^63, the first double too large for int64_t. Casting it would be undefined,
  // hence >= and not >. For example, 12.9 gives 12.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<int64_t>(std::trunc(v));
}

// The member truncated toward zero when it is a number, saturating at the 64-bit integer range;
// 0 otherwise.
int64_t count(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  // NaN would fail both range comparisons below and reach the cast, which is undefined for it, so
  // it is handled first.
  if (std::isnan(v)) return 0;
  // INT64_MAX has no exact double, so the test is against 2^63. Infinity is clamped here as well.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The object elements of the list member key; nothing when it is missing or not a list.
std::vector<const json*> objectsIn(const json& data, const char* key) {
  // The pointers refer into data and own nothing, so data must outlive the result and stay
  // unmodified while it is used.
  std::vector<const json*> out;
  if (!data.is_object()) return out;
  auto it = data.find(key);
  if (it == data.end() || !it->is_array()) return out;
  for (const json& e : *it) {
    if (e.is_object()) out.push_back(&e);
  }
  return out;
}

}  // namespace

// Number-like members keep their JSON value, so the report can still tell null from 0 and a number
// from a string. A cue object without any of these members still becomes a row.
std::vector<reports::CueData> parseCueListData(const json& data) {
  std::vector<reports::CueData> cues;
  for (const json* c : objectsIn(data, "cues")) {
    // The braces fill CueData by position, so this order must follow the order of its fields.
    cues.push_back({raw(*c, "no"), text(*c, "name"), text(*c, "trigType"), raw(*c, "trigTime"),
                    raw(*c, "fade"), raw(*c, "delay"), text(*c, "command")});
  }
  return cues;
}

reports::PatchData parsePatchData(const json& data) {
  reports::PatchData p;
  if (!data.is_object()) return p;
  // Both totals stay without a value when the answer gives no usable number, which keeps "not
  // told" apart from a real 0.
  p.Total = wholeNumber(data, "total");
  p.Returned = wholeNumber(data, "returned");
  for (const json* f : objectsIn(data, "fixtures")) {
    p.Fixtures.push_back({raw(*f, "fid"), raw(*f, "cid"), text(*f, "name"), text(*f, "type"),
                          text(*f, "mode"), text(*f, "patch")});
  }
  return p;
}

// Rows gathered before a failing query are dropped with it. If the third query fails, progress has
// been called with 1 and 2 and the caller gets just the error.
core::Result<reports::ShowOverviewData> queryShowData(readback::Query& query,
                                                      const ShowProgress& progress) {
  reports::ShowOverviewData show;
  auto done = [&](int n, const char* what) {
    // Calling an empty std::function throws, so the callback is tested first.
    if (progress) progress(n, what);
  };

  core::Result<json> seqs = readback::AskData(query, "list_sequences", {});
  if (!seqs) return std::unexpected(seqs.error());
  for (const json* s : objectsIn(*seqs, "sequences")) {
    // Unlike the patch totals, a missing or non-numeric cueCount becomes 0 here.
    show.Sequences.push_back({raw(*s, "no"), text(*s, "name"), count(*s, "cueCount")});
  }
  done(1, "sequences read");

  core::Result<json> macros = readback::AskData(query, "list_macros", {});
  if (!macros) return std::unexpected(macros.error());
  for (const json* m : objectsIn(*macros, "macros")) {
    show.Macros.push_back({raw(*m, "no"), text(*m, "name"), count(*m, "lineCount")});
  }
  done(2, "macros read");

  core::Result<json> pools = readback::AskData(query, "list_presets", {});
  if (!pools) return std::unexpected(pools.error());
  for (const json* p : objectsIn(*pools, "pools")) {
    show.PresetPools.push_back({raw(*p, "no"), text(*p, "name")});
  }
  done(3, "preset pools read");

  core::Result<json> patch = readback::AskData(query, "get_patch", {});
  if (!patch) return std::unexpected(patch.error());
  show.PatchSheet = parsePatchData(*patch);
  done(4, "patch read");
  return show;
}

// The CSV goes first because the markdown refers to it by name: a failed CSV write leaves no new
// summary pointing at it. When the markdown write fails, the CSV already written stays in place.
core::Result<reports::Digest> writeTableReport(const std::string& base, const std::string& title,
                                               std::vector<std::string> summary,
                                               reports::Table table) {
  const std::string csvName = base + ".csv";
  const std::string mdName = base + ".md";
  if (core::Status st = writeExport(csvName, reports::FormatCSV(table)); !st) {
    return core::Fail(std::move(st.error()));
  }
  if (core::Status st = writeExport(mdName, reports::FormatSummary(title, summary, csvName, table));
      !st) {
    return core::Fail(std::move(st.error()));
  }
  const std::string dir = exportsDir();
  // summary and table are moved only here, after both formatters have read them.
  return reports::Digest{title, core::JoinPath(dir, mdName), core::JoinPath(dir, csvName),
                         std::move(summary), std::move(table)};
}

// The file names depend on the sequence number alone, so a repeated report of sequence 5 goes to
// cuelist-seq5.csv and cuelist-seq5.md again.
core::Result<reports::Digest> cueListReport(readback::Query& query, int64_t sequence) {
  core::Result<json> data = readback::AskData(query, "list_cues", {sequence});
  if (!data) return core::Fail(std::move(data.error()));
  std::vector<reports::CueData> cues = parseCueListData(*data);
  const std::string n = std::to_string(sequence);
  return writeTableReport("cuelist-seq" + n, "Cue List — Sequence " + n,
                          reports::SummarizeCueList(cues), reports::CueListTable(cues));
}

// The base name stays "patch" whatever queryArgs holds, so reports made with different arguments
// share the same two file names.
core::Result<reports::Digest> patchReport(readback::Query& query,
                                          const std::vector<json>& queryArgs) {
  core::Result<json> data = readback::AskData(query, "get_patch", queryArgs);
  if (!data) return core::Fail(std::move(data.error()));
  reports::PatchData patch = parsePatchData(*data);
  return writeTableReport("patch", reports::PatchTitle(patch), reports::SummarizePatch(patch),
                          reports::PatchTable(patch));
}

core::Result<reports::Digest> showReport(readback::Query& query, const ShowProgress& progress) {
  core::Result<reports::ShowOverviewData> show = queryShowData(query, progress);
  if (!show) return core::Fail(std::move(show.error()));
  // Reached once all four queries have succeeded, so a partly gathered show is not written.
  if (core::Status st = writeExport("show.md", reports::FormatShow(*show)); !st) {
    return core::Fail(std::move(st.error()));
  }
  return reports::Digest{"Show Overview",
                         core::JoinPath(exportsDir(), "show.md"),
                         "",
                         reports::SummarizeShow(*show),
                         {}};
}

core::Result<reports::Digest> xmlTableReport(const std::string& file, const std::string& element,
                                             const xmltree::Node& root) {
  reports::XMLTableData d = flattenXML(file, element, root);
  // Checked before anything is written, so an unmatched element creates no files. The inventory in
  // the message shows the caller what the file does hold.
  if (d.Records.empty()) {
    return core::Fail(file + " contains no " + core::Quote(element) + " elements.\n\n" +
                      xmlInventory(file, root));
  }
  std::string base = file;
  // Cuts the four characters of the suffix: rig.xml becomes rig, then a dash and the slug follow.
  // The element is part of the name so that tables of different elements from one export can sit
  // side by side.
  if (base.ends_with(".xml")) base.resize(base.size() - 4);
  base += "-" + slug(element);
  return writeTableReport(base, reports::XMLTitle(d), reports::SummarizeXMLTable(d),
                          reports::XMLTable(d));
}

}  // namespace tessaly::exports
