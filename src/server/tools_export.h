// The report and exports tools: ma3_report turns read-back data or an XML export into show
// documentation files; ma3_read_export, ma3_export_xml and ma3_read_xml_file list, export and
// read back the exports folder.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.h"
#include "mcp/server.h"
#include "mcp/tool.h"
#include "readback/bridge.h"
#include "reports/kinds.h"
#include "server/pipeline.h"

namespace tessaly::server {

// Registers ma3_report, ma3_read_export, ma3_export_xml and ma3_read_xml_file, in that order.
// bridge must outlive the server.
void RegisterExportTools(mcp::Server& s, readback::Bridge& bridge);

// The tools themselves, asking the console through query (which must outlive them).
mcp::Tool ReportTool(QueryFunc query);
mcp::Tool ReadExportTool();
mcp::Tool ExportXMLTool(QueryFunc query);
mcp::Tool ReadXMLFileTool();

// The cues of a "list_cues" answer; no cues when it has an unexpected shape.
std::vector<reports::CueData> parseCueListData(const nlohmann::json& data);

// The fixtures of a "get_patch" answer; no fixtures when it has an unexpected shape.
reports::PatchData parsePatchData(const nlohmann::json& data);

// Called after each query of queryShowData with the number of queries done (1 to 4) and what
// was read.
using ShowProgress = std::function<void(int done, const std::string& what)>;

// The show overview from four queries run one after the other: list_sequences, list_macros,
// list_presets and get_patch, each without arguments. The first failure ends the gathering and
// is returned. progress may be empty.
core::Result<reports::ShowOverviewData> queryShowData(const QueryFunc& query,
                                                      const ShowProgress& progress);

}  // namespace tessaly::server
