// The report and exports tools: ma3_report turns read-back data or an XML export into show
// documentation files; ma3_read_export, ma3_export_xml and ma3_read_xml_file list, export and
// read back the exports folder. The work is done by the exports module; these check arguments
// and turn its values into tool results.
#pragma once

#include <string>
#include <vector>

#include "exports/exports.h"
#include "mcp/server.h"
#include "mcp/tool.h"
#include "readback/bridge.h"
#include "xmltree/xmltree.h"

namespace tessaly::server {

// Registers ma3_report, ma3_read_export, ma3_export_xml and ma3_read_xml_file, in that order.
// query must outlive the server.
void RegisterExportTools(mcp::Server& s, readback::Query& query);

// The tools themselves, asking the console through query (which must outlive them).
mcp::Tool ReportTool(readback::Query& query);
mcp::Tool ReadExportTool();
mcp::Tool ExportXMLTool(readback::Query& query);
mcp::Tool ReadXMLFileTool();

// The text of the exports folder's listing, for ma3_read_export without a filename.
std::string listingText(const std::string& dir, const std::vector<exports::ExportFile>& files);

}  // namespace tessaly::server
