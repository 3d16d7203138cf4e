#include "server/tools_export.h"

#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "paths/paths.h"
#include "server/args.h"
#include "server/exports.h"
#include "server/query.h"
#include "server/tools.h"

namespace tessaly::server {

using mcp::Description;
using mcp::Minimum;
using mcp::Param;
using mcp::ParamKind;
using mcp::Required;
using nlohmann::json;

namespace {

// Asks the plugin to export address into the exports folder and describes the file that this
// export wrote. The plugin writes through whatever the name is, so a name that is a link or a
// special file is refused before asking; a file that is still the one that was there before the
// call is refused after, since describing it would describe an older export.
mcp::ToolResult exportXML(const QueryFunc& query, const json& args) {
  const std::string address = argString(args, "address");
  const std::string given = argString(args, "filename");
  if (!given.empty() && !isBareName(given)) {
    return mcp::toolErr("filename must be a file in the exports folder, not a path");
  }
  const std::string name = given.empty() ? slug(address) + ".xml" : given;

  const std::string dir = exportsDir();
  if (core::Status st = paths::MakeDir(dir); !st) return mcp::toolErr(st.error().Message());
  const std::string path = core::JoinPath(dir, name);
  core::Result<ExportEntry> before = statExport(name);
  if (!before) return mcp::toolErr(before.error().Message());
  if (before->kind == ExportEntry::kLink) {
    return mcp::toolErr(path +
                        " is a symbolic link: not exporting through it. Remove the link or give "
                        "another filename.");
  }
  if (before->kind == ExportEntry::kOther) {
    return mcp::toolErr(path +
                        " exists and is not a plain file: not exporting to it. Remove it "
                        "or give another filename.");
  }

  core::Result<json> data = query("export_object", {address, name});
  if (!data) return mcp::toolErr(data.error().Message());
  if (!data->is_object() || data->value("exported", json()) != json(true)) {
    return mcp::toolErr("MA3 reported export failure for " + core::Quote(address) +
                        " (Export returned false).");
  }

  core::Result<XMLFile> file = loadXML(name);
  if (!file) return mcp::toolErr(file.error().Message());
  if (before->kind == ExportEntry::kRegular && file->stamp == before->stamp) {
    return mcp::toolErr("MA3 reported exporting " + core::Quote(address) + " to " + path +
                        ", but that file is unchanged since before this call: the export did "
                        "not write it. The older file there is left as it was.");
  }
  if (!file->tree) {
    return mcp::toolErr("Exported " + core::Quote(address) + " -> " + path +
                        ", but it did not parse as XML: " + file->tree.error().Message());
  }
  return mcp::toolOK(
      "Exported " + core::Quote(address) + " -> " + path + " (" + std::to_string(file->size) +
      " bytes)\n\n" + xmlInventory(name, file->tree->Root()) +
      "\n\nThe XML stays on disk. Turn it into a report with ma3_report(kind=\"xml\", "
      "filename=" +
      core::Quote(name) +
      ", element=…), drill into a subtree with ma3_read_xml_file, or grep it with "
      "ma3_read_export.");
}

}  // namespace

mcp::Tool ReadExportTool() {
  return {"ma3_read_export",
          "Read a file back out of the exports folder (reports from ma3_report, XML from "
          "ma3_export_xml). Omit filename to list what is there. Slice with rows and filter with "
          "grep so only the lines you actually need enter the context — reading a whole patch "
          "sheet costs far more than grepping it for the fixture type you care about.",
          {Param{ParamKind::String,
                 "filename",
                 {Description("File in the exports folder, e.g. \"patch.md\". Omit to list the "
                              "folder.")}},
           Param{ParamKind::String,
                 "rows",
                 {Description("Line range, 1-based and inclusive: \"11-60\", \"200-\" (to the "
                              "end), or \"42\".")}},
           Param{ParamKind::String,
                 "grep",
                 {Description("Return only lines matching this regular expression "
                              "(case-insensitive).")}},
           Param{ParamKind::Integer,
                 "maxBytes",
                 {Description("Cap the returned text (default 50000)."), Minimum(1)}}},
          [](const mcp::CallContext& c) {
            return readExport(argString(c.arguments, "filename"), argString(c.arguments, "rows"),
                              argString(c.arguments, "grep"),
                              argInt(c.arguments, "maxBytes", kExportReadBudget));
          }};
}

mcp::Tool ExportXMLTool(QueryFunc query) {
  return {"ma3_export_xml",
          "Export any object (e.g. \"Sequence 1\", \"Macro 5\", \"Group 1\") to full-fidelity MA3 "
          "XML via the plugin, then parse it. Returns the parsed structure and the saved file "
          "path. Use for complete show documentation beyond the summarized read tools.",
          {Param{ParamKind::String,
                 "address",
                 {Required(), Description("Object address, e.g. \"Sequence 1\".")}},
           Param{ParamKind::String,
                 "filename",
                 {Description("Override the export filename (default derived).")}}},
          [query = std::move(query)](const mcp::CallContext& c) {
            return exportXML(query, c.arguments);
          }};
}

mcp::Tool ReadXMLFileTool() {
  return {"ma3_read_xml_file",
          "Drill into a previously exported MA3 XML file. Give a dot-separated element path (e.g. "
          "\"GMA3File.ShowData.Sequence\") to return just that subtree as JSON, so a large export "
          "does not blow the tool-result limit. Omit path to see what the file contains. To "
          "tabulate repeated elements instead (every Cue, every Fixture), prefer "
          "ma3_report(kind=\"xml\").",
          {Param{ParamKind::String,
                 "filename",
                 {Required(),
                  Description("Filename in the exports folder (e.g. \"sequence-1.xml\").")}},
           Param{ParamKind::String,
                 "path",
                 {Description("Dot-separated element path from the root, e.g. "
                              "\"GMA3File.ShowData.Sequence\". Omit to list the elements the file "
                              "contains.")}},
           Param{ParamKind::Integer,
                 "maxBytes",
                 {Description("Truncate the JSON output to this many bytes (default 100000)."),
                  Minimum(1)}}},
          [](const mcp::CallContext& c) {
            return readXMLFile(argString(c.arguments, "filename"), argString(c.arguments, "path"),
                               argInt(c.arguments, "maxBytes", kXMLReadBudget));
          }};
}

void RegisterExportTools(mcp::Server& s, readback::Bridge& bridge) {
  QueryFunc query = [&bridge](const std::string& name, const std::vector<json>& args) {
    return queryData(bridge, name, args);
  };
  AddTool(s, "Write a show report", mcp::ToolHints{.destructive = false, .idempotent = true},
          ReportTool(query));
  AddTool(s, "Read the exports folder", mcp::kReadHints, ReadExportTool());
  AddTool(s, "Export an object as XML", mcp::ToolHints{.destructive = false, .idempotent = true},
          ExportXMLTool(query));
  AddTool(s, "Read part of an XML export", mcp::kReadHints, ReadXMLFileTool());
}

}  // namespace tessaly::server
