/*
 * Turns tool calls on the exports folder into calls to the exports module, and what comes back
 * into tool replies. A factory builds a tool's name, description, parameters and handler; the
 * handler reads its JSON arguments, calls the exports module directly or through a helper here,
 * and a failed core::Result becomes an error reply carrying its message. The XML export is the one
 * tool defined here that reaches the console, through a query held by reference; the two reading
 * tools need nothing but the disk. Registration then pairs the tools with titles and hints.
 */
#include "server/tools_export.h"

#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "paths/paths.h"
#include "server/args.h"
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

// The message passes through unchanged, so the wording of an error in the exports module is what
// the caller of the tool reads, and the tests compare it word for word.
mcp::ToolResult shown(const core::Result<std::string>& text) {
  return text ? mcp::toolOK(*text) : mcp::toolErr(text.error().Message());
}

// An empty filename selects the listing, and rows, pattern and budget are then ignored: a call
// with grep but no filename lists the folder and searches nothing.
mcp::ToolResult readExport(const std::string& filename, const std::string& rows,
                           const std::string& pattern, int64_t budget) {
  if (!filename.empty()) return shown(exports::readExport(filename, rows, pattern, budget));
  core::Result<std::vector<exports::ExportFile>> files = exports::listExports();
  if (!files) return mcp::toolErr(files.error().Message());
  return mcp::toolOK(listingText(exports::exportsDir(), *files));
}

// The steps stop at the first failure, so the inventory and the closing advice are built only for
// an export that exportObject accepted.
mcp::ToolResult exportXML(readback::Query& query, const json& args) {
  const std::string address = argString(args, "address");
  // An absent filename arrives as an empty string, and exportObject then picks the name from the
  // address: "Sequence 1" becomes "Sequence_1.xml".
  core::Result<exports::Exported> done =
      exports::exportObject(query, address, argString(args, "filename"));
  if (!done) return mcp::toolErr(done.error().Message());
  // The reply names the file by done->name, not by the filename argument, which may have been
  // empty. The follow-up call it suggests can therefore be copied as it stands.
  return mcp::toolOK(
      "Exported " + core::Quote(address) + " -> " + done->path + " (" + std::to_string(done->size) +
      " bytes)\n\n" + exports::xmlInventory(done->name, done->inventory) +
      "\n\nThe XML stays on disk. Turn it into a report with ma3_report(kind=\"xml\", "
      "filename=" +
      core::Quote(done->name) +
      ", element=…), drill into a subtree with ma3_read_xml_file, or grep it with "
      "ma3_read_export.");
}

}  // namespace

// Files appear in the order given; any sorting has to happen before this call. An empty list gives
// one sentence on how to make an export, without the folder's path.
std::string listingText(const std::string& dir, const std::vector<exports::ExportFile>& files) {
  if (files.empty()) return "No exports yet. Generate one with ma3_report or ma3_export_xml.";
  std::string out = "Exports folder: " + dir + "\n\n";
  for (const exports::ExportFile& f : files) {
    out += "- " + f.name + " (" + std::to_string(f.size) + " bytes, modified " +
           core::FormatRFC3339(f.modified) + ")\n";
  }
  out += "\nRead one with ma3_read_export(filename=…), narrowing with rows or grep.";
  return out;
}

// The handler captures nothing, so this tool has no lifetime tie to a query. The title and hints
// are not set here; AddTool fills them in at registration.
mcp::Tool ReadExportTool() {
  return {"ma3_read_export",
          "Read a file back out of the exports folder (reports from ma3_report, XML from "
          "ma3_export_xml). Omit filename to list what is there. Slice with rows and filter with "
          "grep so only the lines you actually need enter the context — reading a whole patch "
          "sheet costs far more than grepping it for the fixture type you care about.",
          {Param{ParamKind::kString,
                 "filename",
                 {Description("File in the exports folder, e.g. \"patch.md\". Omit to list the "
                              "folder.")}},
           Param{ParamKind::kString,
                 "rows",
                 {Description("Line range, 1-based and inclusive: \"11-60\", \"200-\" (to the "
                              "end), or \"42\".")}},
           Param{ParamKind::kString,
                 "grep",
                 {Description("Return only lines matching this regular expression "
                              "(case-insensitive).")}},
           Param{ParamKind::kInteger,
                 "maxBytes",
                 {Description("Cap the returned text (default 50000)."), Minimum(1)}}},
          [](const mcp::CallContext& c) {
            // The default quoted in the maxBytes description is plain text: change it together
            // with kExportReadBudget.
            return readExport(argString(c.arguments, "filename"), argString(c.arguments, "rows"),
                              argString(c.arguments, "grep"),
                              argInt(c.arguments, "maxBytes", exports::kExportReadBudget));
          }};
}

// The characters barred from filename are listed here for the caller's benefit, but the handler
// does not test for them; the refusal comes from exportObject as an ordinary error reply.
mcp::Tool ExportXMLTool(readback::Query& query) {
  return {"ma3_export_xml",
          "Export any object (e.g. \"Sequence 1\", \"Macro 5\", \"Group 1\") to full-fidelity MA3 "
          "XML via the plugin, then parse it. Returns the parsed structure and the saved file "
          "path. Use for complete show documentation beyond the summarized read tools.",
          {Param{ParamKind::kString,
                 "address",
                 {Required(), Description("Object address, e.g. \"Sequence 1\".")}},
           Param{ParamKind::kString,
                 "filename",
                 {Description(
                     "Override the export filename (default derived), without any of \\ \" $ * "
                     "? ^ | / : < > `.")}}},
          [&query](const mcp::CallContext& c) { return exportXML(query, c.arguments); }};
}

// An omitted path reaches readXMLFile as an empty string, which asks for the contents overview in
// place of a subtree. The byte default in the description must stay in step with kXMLReadBudget.
mcp::Tool ReadXMLFileTool() {
  return {"ma3_read_xml_file",
          "Drill into a previously exported MA3 XML file. Give a dot-separated element path (e.g. "
          "\"GMA3File.ShowData.Sequence\") to return just that subtree as JSON, so a large export "
          "does not blow the tool-result limit. Omit path to see what the file contains. To "
          "tabulate repeated elements instead (every Cue, every Fixture), prefer "
          "ma3_report(kind=\"xml\").",
          {Param{ParamKind::kString,
                 "filename",
                 {Required(),
                  Description("Filename in the exports folder (e.g. \"sequence-1.xml\").")}},
           Param{ParamKind::kString,
                 "path",
                 {Description("Dot-separated element path from the root, e.g. "
                              "\"GMA3File.ShowData.Sequence\". Omit to list the elements the file "
                              "contains.")}},
           Param{ParamKind::kInteger,
                 "maxBytes",
                 {Description("Truncate the JSON output to this many bytes (default 100000)."),
                  Minimum(1)}}},
          [](const mcp::CallContext& c) {
            return shown(exports::readXMLFile(
                argString(c.arguments, "filename"), argString(c.arguments, "path"),
                argInt(c.arguments, "maxBytes", exports::kXMLReadBudget)));
          }};
}

// The two tools that write files are marked idempotent because the same call again replaces the
// files of the same name and does not add more. The reading tools share kReadHints.
void RegisterExportTools(mcp::Server& s, readback::Query& query) {
  AddTool(s, "Write a show report", mcp::ToolHints{.destructive = false, .idempotent = true},
          ReportTool(query));
  AddTool(s, "Read the exports folder", mcp::kReadHints, ReadExportTool());
  AddTool(s, "Export an object as XML", mcp::ToolHints{.destructive = false, .idempotent = true},
          ExportXMLTool(query));
  AddTool(s, "Read part of an XML export", mcp::kReadHints, ReadXMLFileTool());
}

}  // namespace tessaly::server
