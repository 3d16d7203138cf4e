/*
 * Answers one tool, ma3_report, by passing its kind argument to one of four builders, which get
 * their data through the exports library and come back with a digest or an error result. The
 * cuelist, patch and show kinds ask the live console through the query, while the xml kind takes
 * no query and works on a file exported earlier. A missing sequence or filename is refused before
 * any query or file read. The handler holds the query by reference, so the query must outlive the
 * tool.
 */
#include <string>
#include <vector>

#include "core/text.h"
#include "exports/exports.h"
#include "exports/reportfiles.h"
#include "server/args.h"
#include "server/query.h"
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

mcp::ToolResult digest(const core::Result<reports::Digest>& d) {
  return d ? mcp::toolOK(d->String()) : mcp::toolErr(d.error().Message());
}

mcp::ToolResult cueListReport(readback::Query& query, const json& args) {
  // 0 stands for a missing sequence, so the one test below refuses absent, zero and negative
  // numbers alike.
  const int64_t seq = argInt(args, "sequence", 0);
  if (seq <= 0) return mcp::toolErr("kind=cuelist requires a sequence number.");
  return digest(exports::cueListReport(query, seq));
}

mcp::ToolResult patchReport(readback::Query& query, const json& args) {
  std::vector<json> queryArgs;
  // An absent or null limit leaves queryArgs empty instead of sending a null; {"limit":50} sends
  // [50].
  if (const json& limit = argValue(args, "limit"); !limit.is_null()) queryArgs.push_back(limit);
  return digest(exports::patchReport(query, queryArgs));
}

mcp::ToolResult showReport(readback::Query& query, const mcp::CallContext& c) {
  // The callback holds c by reference, so it must not be called once this handler has returned.
  // c.progress may be unset, hence the test before it is used. The total is fixed at 4, so the
  // done counts that showReport passes have to stay in step with it.
  return digest(exports::showReport(query, [&c](int done, const std::string& what) {
    if (c.progress) c.progress(done, 4, what);
  }));
}

mcp::ToolResult xmlReport(const json& args) {
  const std::string file = argString(args, "filename");
  if (file.empty()) {
    return mcp::toolErr(
        "kind=xml requires the filename of an XML export (run ma3_export_xml first, or "
        "ma3_read_export with no filename to see what is already there).");
  }
  const std::string element = argString(args, "element");
  // Without an element the answer is an inventory of the file, from which the caller can pick a
  // name such as Cue for a second call.
  if (element.empty()) {
    core::Result<xmltree::DocumentInventory> inv = exports::readExportInventory(file);
    if (!inv) return mcp::toolErr(inv.error().Message());
    return mcp::toolOK(exports::xmlInventory(file, *inv));
  }
  core::Result<xmltree::Tree> tree = exports::readExportXML(file);
  if (!tree) return mcp::toolErr(tree.error().Message());
  return digest(exports::xmlTableReport(file, element, tree->Root()));
}

}  // namespace

mcp::Tool ReportTool(readback::Query& query) {
  return {
      "ma3_report",
      "Generate show documentation from live read-back and SAVE IT TO DISK as two files in the "
      "exports folder: a .md summary (the analysis, plus a sample of the rows) and a .csv holding "
      "every row — which opens in a spreadsheet and is the cheaper of the two to grep. Reports: a "
      "cue list for a sequence, a patch sheet, a show overview, or a table built from an exported "
      "XML (kind=xml). The result is a digest — statistics and the first rows — never the whole "
      "report, which can run to thousands of rows. The statistics usually answer the question "
      "outright; when they don't, pull what you need out of the .csv with ma3_read_export.",
      {Param{ParamKind::kString,
             "kind",
             {Required(), Description("Report to generate."),
              Enum({"cuelist", "patch", "show", "xml"})}},
       Param{ParamKind::kInteger,
             "sequence",
             {Description("Sequence number — required for kind=cuelist."), Minimum(1)}},
       Param{ParamKind::kInteger,
             "limit",
             {Description("Max fixtures for kind=patch (default 1000)."), Minimum(1)}},
       Param{ParamKind::kString,
             "filename",
             {Description("kind=xml: the exported XML to build the report from, e.g. "
                          "\"sequence-1.xml\".")}},
       Param{ParamKind::kString,
             "element",
             {Description("kind=xml: XML element to tabulate, e.g. \"Cue\". Omit to list the "
                          "elements the file contains.")}}},
      [&query](const mcp::CallContext& c) {
        const std::string kind = argString(c.arguments, "kind");
        if (kind == "cuelist") return cueListReport(query, c.arguments);
        if (kind == "patch") return patchReport(query, c.arguments);
        if (kind == "show") return showReport(query, c);
        if (kind == "xml") return xmlReport(c.arguments);
        // The comparisons above are exact, so "Patch" ends here as well as an empty kind, and the
        // message quotes the text that was received.
        return mcp::toolErr("unknown report kind: " + core::Quote(kind) +
                            " (expected cuelist, patch, show, or xml)");
      }};
}

}  // namespace tessaly::server
