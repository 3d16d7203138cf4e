#include <cmath>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "reports/kinds.h"
#include "reports/table.h"
#include "server/args.h"
#include "server/exports.h"
#include "server/tools_export.h"

namespace tessaly::server {

using mcp::Description;
using mcp::Enum;
using mcp::Minimum;
using mcp::Param;
using mcp::ParamKind;
using mcp::Required;
using nlohmann::json;

namespace {

// The member's value when present (null stays null); null when absent.
json raw(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? json() : *it;
}

// getFloat truncated toward zero when the value is a number; none otherwise (and for values
// outside the 64-bit integer range, which no fixture count reaches).
std::optional<int64_t> wholeNumber(const json& obj, const char* key) {
  auto [v, ok] = getFloat(obj, key);
  if (!ok || !std::isfinite(v) || std::fabs(v) >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<int64_t>(std::trunc(v));
}

// The object elements of the list member key; nothing when it is missing or not a list.
std::vector<const json*> objectsIn(const json& data, const char* key) {
  std::vector<const json*> out;
  if (!data.is_object()) return out;
  auto it = data.find(key);
  if (it == data.end() || !it->is_array()) return out;
  for (const json& e : *it) {
    if (e.is_object()) out.push_back(&e);
  }
  return out;
}

// Writes the CSV and the markdown file of a report and answers with its digest.
mcp::ToolResult finish(const std::string& base, const std::string& title,
                       std::vector<std::string> summary, reports::Table table) {
  const std::string csvName = base + ".csv";
  const std::string mdName = base + ".md";
  if (core::Status st = writeExport(csvName, reports::FormatCSV(table)); !st) {
    return mcp::toolErr(st.error().Message());
  }
  if (core::Status st = writeExport(mdName, reports::FormatSummary(title, summary, csvName, table));
      !st) {
    return mcp::toolErr(st.error().Message());
  }
  const std::string dir = exportsDir();
  reports::Digest d{title, core::JoinPath(dir, mdName), core::JoinPath(dir, csvName),
                    std::move(summary), std::move(table)};
  return mcp::toolOK(d.String());
}

mcp::ToolResult cueListReport(const QueryFunc& query, const json& args) {
  const int64_t seq = argInt(args, "sequence", 0);
  if (seq <= 0) return mcp::toolErr("kind=cuelist requires a sequence number.");
  core::Result<json> data = query("list_cues", {seq});
  if (!data) return mcp::toolErr(data.error().Message());
  std::vector<reports::CueData> cues = parseCueListData(*data);
  const std::string n = std::to_string(seq);
  return finish("cuelist-seq" + n, "Cue List — Sequence " + n, reports::SummarizeCueList(cues),
                reports::CueListTable(cues));
}

mcp::ToolResult patchReport(const QueryFunc& query, const json& args) {
  std::vector<json> queryArgs;
  if (const json& limit = argValue(args, "limit"); !limit.is_null()) queryArgs.push_back(limit);
  core::Result<json> data = query("get_patch", queryArgs);
  if (!data) return mcp::toolErr(data.error().Message());
  reports::PatchData patch = parsePatchData(*data);
  return finish("patch", reports::PatchTitle(patch), reports::SummarizePatch(patch),
                reports::PatchTable(patch));
}

mcp::ToolResult showReport(const QueryFunc& query, const mcp::CallContext& c) {
  core::Result<reports::ShowOverviewData> show =
      queryShowData(query, [&c](int done, const std::string& what) {
        if (c.progress) c.progress(done, 4, what);
      });
  if (!show) return mcp::toolErr(show.error().Message());
  if (core::Status st = writeExport("show.md", reports::FormatShow(*show)); !st) {
    return mcp::toolErr(st.error().Message());
  }
  reports::Digest d{"Show Overview",
                    core::JoinPath(exportsDir(), "show.md"),
                    "",
                    reports::SummarizeShow(*show),
                    {}};
  return mcp::toolOK(d.String());
}

mcp::ToolResult xmlReport(const json& args) {
  const std::string file = argString(args, "filename");
  if (file.empty()) {
    return mcp::toolErr(
        "kind=xml requires the filename of an XML export (run ma3_export_xml first, or "
        "ma3_read_export with no filename to see what is already there).");
  }
  core::Result<xmltree::Tree> tree = readExportXML(file);
  if (!tree) return mcp::toolErr(tree.error().Message());
  const std::string element = argString(args, "element");
  if (element.empty()) return mcp::toolOK(xmlInventory(file, tree->Root()));

  reports::XMLTableData d = flattenXML(file, element, tree->Root());
  if (d.Records.empty()) {
    return mcp::toolErr(file + " contains no " + core::Quote(element) + " elements.\n\n" +
                        xmlInventory(file, tree->Root()));
  }
  std::string base = file;
  if (base.ends_with(".xml")) base.resize(base.size() - 4);
  base += "-" + slug(element);
  return finish(base, reports::XMLTitle(d), reports::SummarizeXMLTable(d), reports::XMLTable(d));
}

}  // namespace

std::vector<reports::CueData> parseCueListData(const json& data) {
  std::vector<reports::CueData> cues;
  for (const json* c : objectsIn(data, "cues")) {
    cues.push_back({raw(*c, "no"), getString(*c, "name"), getString(*c, "trigType"),
                    raw(*c, "trigTime"), raw(*c, "fade"), raw(*c, "delay"),
                    getString(*c, "command")});
  }
  return cues;
}

reports::PatchData parsePatchData(const json& data) {
  reports::PatchData p;
  if (!data.is_object()) return p;
  p.Total = wholeNumber(data, "total");
  p.Returned = wholeNumber(data, "returned");
  for (const json* f : objectsIn(data, "fixtures")) {
    p.Fixtures.push_back({raw(*f, "fid"), raw(*f, "cid"), getString(*f, "name"),
                          getString(*f, "type"), getString(*f, "mode"), getString(*f, "patch")});
  }
  return p;
}

core::Result<reports::ShowOverviewData> queryShowData(const QueryFunc& query,
                                                      const ShowProgress& progress) {
  reports::ShowOverviewData show;
  auto done = [&](int n, const char* what) {
    if (progress) progress(n, what);
  };

  core::Result<json> seqs = query("list_sequences", {});
  if (!seqs) return std::unexpected(seqs.error());
  for (const json* s : objectsIn(*seqs, "sequences")) {
    show.Sequences.push_back({raw(*s, "no"), getString(*s, "name"), getInt(*s, "cueCount")});
  }
  done(1, "sequences read");

  core::Result<json> macros = query("list_macros", {});
  if (!macros) return std::unexpected(macros.error());
  for (const json* m : objectsIn(*macros, "macros")) {
    show.Macros.push_back({raw(*m, "no"), getString(*m, "name"), getInt(*m, "lineCount")});
  }
  done(2, "macros read");

  core::Result<json> pools = query("list_presets", {});
  if (!pools) return std::unexpected(pools.error());
  for (const json* p : objectsIn(*pools, "pools")) {
    show.PresetPools.push_back({raw(*p, "no"), getString(*p, "name")});
  }
  done(3, "preset pools read");

  core::Result<json> patch = query("get_patch", {});
  if (!patch) return std::unexpected(patch.error());
  show.PatchSheet = parsePatchData(*patch);
  done(4, "patch read");
  return show;
}

mcp::Tool ReportTool(QueryFunc query) {
  return {
      "ma3_report",
      "Generate show documentation from live read-back and SAVE IT TO DISK as two files in the "
      "exports folder: a .md summary (the analysis, plus a sample of the rows) and a .csv holding "
      "every row — which opens in a spreadsheet and is the cheaper of the two to grep. Reports: a "
      "cue list for a sequence, a patch sheet, a show overview, or a table built from an exported "
      "XML (kind=xml). The result is a digest — statistics and the first rows — never the whole "
      "report, which can run to thousands of rows. The statistics usually answer the question "
      "outright; when they don't, pull what you need out of the .csv with ma3_read_export.",
      {Param{ParamKind::String,
             "kind",
             {Required(), Description("Report to generate."),
              Enum({"cuelist", "patch", "show", "xml"})}},
       Param{ParamKind::Integer,
             "sequence",
             {Description("Sequence number — required for kind=cuelist."), Minimum(1)}},
       Param{ParamKind::Integer,
             "limit",
             {Description("Max fixtures for kind=patch (default 1000)."), Minimum(1)}},
       Param{ParamKind::String,
             "filename",
             {Description("kind=xml: the exported XML to build the report from, e.g. "
                          "\"sequence-1.xml\".")}},
       Param{ParamKind::String,
             "element",
             {Description("kind=xml: XML element to tabulate, e.g. \"Cue\". Omit to list the "
                          "elements the file contains.")}}},
      [query = std::move(query)](const mcp::CallContext& c) {
        const std::string kind = argString(c.arguments, "kind");
        if (kind == "cuelist") return cueListReport(query, c.arguments);
        if (kind == "patch") return patchReport(query, c.arguments);
        if (kind == "show") return showReport(query, c);
        if (kind == "xml") return xmlReport(c.arguments);
        return mcp::toolErr("unknown report kind: " + core::Quote(kind) +
                            " (expected cuelist, patch, show, or xml)");
      }};
}

}  // namespace tessaly::server
