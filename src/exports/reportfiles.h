// Report files: show documentation written into the exports folder, as a CSV holding every row
// and a markdown summary, from console read-back or from an XML export, and the digest that
// describes what was written. Functions are safe from any thread; queries run one after the other
// on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "exports/exports.h"
#include "reports/kinds.h"
#include "reports/table.h"
#include "xmltree/xmltree.h"

namespace tessaly::exports {

// The cues of a "list_cues" answer; no cues when it has an unexpected shape.
std::vector<reports::CueData> parseCueListData(const nlohmann::json& data);

// The fixtures of a "get_patch" answer; no fixtures when it has an unexpected shape.
reports::PatchData parsePatchData(const nlohmann::json& data);

// Called after each query of queryShowData with the number of queries done (1 to 4) and what
// was read.
using ShowProgress = std::function<void(int done, const std::string& what)>;

// The show overview from four queries run one after the other: list_sequences, list_macros,
// list_presets and get_patch, each without arguments. The first failure ends the gathering and
// is returned unchanged. progress may be empty.
core::Result<reports::ShowOverviewData> queryShowData(readback::Query& query,
                                                      const ShowProgress& progress);

// Writes table as <base>.csv and the summary as <base>.md (which names the CSV) and gives the
// digest of both. Errors: the file system's, unchanged (see writeExport).
core::Result<reports::Digest> writeTableReport(const std::string& base, const std::string& title,
                                               std::vector<std::string> summary,
                                               reports::Table table);

// The cue list of sequence (which must be above 0) from one "list_cues" query, written as
// cuelist-seq<n>.csv/.md. Errors: the query's, or the file system's.
core::Result<reports::Digest> cueListReport(readback::Query& query, int64_t sequence);

// The patch sheet from one "get_patch" query with queryArgs as they are, written as
// patch.csv/.md. Errors: the query's, or the file system's.
core::Result<reports::Digest> patchReport(readback::Query& query,
                                          const std::vector<nlohmann::json>& queryArgs);

// The show overview (queryShowData) written as show.md; the digest has no CSV and no rows.
core::Result<reports::Digest> showReport(readback::Query& query, const ShowProgress& progress);

// Every element named element (case ignored) in the XML export file, whose tree is root, as a
// table written as <file without ".xml">-<slug of element>.csv/.md. Errors: "<file> contains no
// %q elements.\n\n" and the file's inventory when there is none; the file system's.
core::Result<reports::Digest> xmlTableReport(const std::string& file, const std::string& element,
                                             const xmltree::Node& root);

}  // namespace tessaly::exports
