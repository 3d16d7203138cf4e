// The exports folder: where reports and XML exports are saved, and how the assistant reads
// them back in slices (line ranges, case-insensitive RE2 patterns, byte budgets) or, for XML,
// as an element inventory or one subtree as JSON.
//
// Every file name that comes from a tool call must be a bare name in the folder; nothing here
// reads or writes outside it. Functions are safe from any thread; the folder is looked up
// afresh on every call. Results are plain values and errors whose messages are written for the
// user; turning them into tool results is the caller's part.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/result.h"
#include "readback/bridge.h"
#include "reports/kinds.h"
#include "xmltree/xmltree.h"

namespace tessaly::exports {

// Default byte budgets of ma3_read_export and ma3_read_xml_file.
inline constexpr int64_t kExportReadBudget = 50000;
inline constexpr int64_t kXMLReadBudget = 100000;

// The folder "exports" in the shared directory (paths::ExportsDir).
std::string exportsDir();

// A name piece of A-Z a-z 0-9 . _ - only: each run of other bytes becomes one "_", then "_" is
// removed at both ends; "object" when nothing is left.
std::string slug(std::string_view s);

// Whether name may name a file in the exports folder: not empty, no slash or backslash, not
// "." or "..", and no NUL byte.
bool isBareName(std::string_view name);

// Creates the folder (mode 0755; never inside a console library that is missing, see
// paths::MakeDir) and replaces the file name in it with content (mode 0644). The file appears
// whole or not at all: content goes to a hidden temporary file of its own in the folder that is
// then renamed over the name (core::WriteFileAtomic), so concurrent writers of one name never mix
// their bytes. Returns the file system's error unchanged.
core::Status writeExport(const std::string& name, std::string_view content);

// One file of the exports folder.
struct ExportFile {
  std::string name;
  int64_t size = 0;
  std::chrono::system_clock::time_point modified;  // to the second
};

// The plain files of the folder, which are exactly the names that can be read (links and special
// files are left out), sorted by name; none when the folder does not exist. Errors: "open <dir>:
// <system message>", "readdirent <dir>: <system message>".
core::Result<std::vector<ExportFile>> listExports();

// The first and last line selected by a range text such as "11-60", "200-", "-30" or "42" in a
// file of the given number of lines. Errors: "rows: %q is not a line range like \"11-60\"" and
// "rows: %q selects nothing (the file has %d lines)".
core::Result<std::pair<int64_t, int64_t>> parseRowRange(std::string_view rows, int64_t lines);

// A numbered listing of the selected lines of content, filtered by a case-insensitive RE2
// pattern when one is given, cut at the byte budget. With a pattern, the header counts every
// matching line of the range, also those past the budget. Errors: those of parseRowRange, and
// "grep: <RE2's message>" for a pattern that does not compile.
core::Result<std::string> sliceExport(std::string_view name, std::string_view content,
                                      std::string_view rows, std::string_view pattern,
                                      int64_t budget);

// The slice of the file filename of the folder, as sliceExport gives it for the file's text. The
// file is read in pieces, never whole. A name that is not bare fails with "filename must be a
// file in the exports folder, not a path.". Only what the listing shows can be read: a symbolic
// link is not followed, even to a file inside the folder ("read <path>: is a symbolic link; only
// plain files in the exports folder are read"); folders ("read <path>: is a directory") and other
// special files are refused without blocking on them; other failures carry the system's message
// ("open <path>: no such file or directory"). The folder itself may be a link.
core::Result<std::string> readExport(const std::string& filename, const std::string& rows,
                                     const std::string& pattern, int64_t budget);

using FileStamp = core::FileStamp;

// The entry name of the exports folder as it is now, not following a link.
struct ExportEntry {
  enum Kind { kMissing, kRegular, kLink, kOther } kind = kMissing;
  FileStamp stamp;  // for kRegular
};

// Looks at name in the exports folder without opening it. Errors: "filename must be a file in
// the exports folder, not a path", or the file system's error other than a missing entry.
core::Result<ExportEntry> statExport(const std::string& name);

// An XML file read and parsed, with its size in bytes and the stamp of the file that was read.
struct XMLFile {
  core::Result<xmltree::Tree> tree;  // the parser's error when it holds no element
  int64_t size = 0;
  FileStamp stamp;
};

// Reads the file name of the exports folder in pieces straight into the parser. Fails only when
// the file cannot be read (the messages of readExport); a parse failure is inside the result.
core::Result<XMLFile> loadXML(const std::string& name);

// An XML file read as a stream into its inventory (no tree is built), with its size in bytes and
// the stamp of the file that was read.
struct XMLInventoryFile {
  core::Result<xmltree::DocumentInventory>
      inventory;  // the reader's error when it holds no element
  int64_t size = 0;
  FileStamp stamp;
};

// As loadXML, keeping only the inventory: memory stays small whatever the file's size.
core::Result<XMLInventoryFile> loadXMLInventory(const std::string& name);

// The tree of an XML export. Errors: "filename is required", "filename must be a file in the
// exports folder, not a path", the file system's message, "parsing %s: %w".
core::Result<xmltree::Tree> readExportXML(const std::string& name);

// The inventory of the XML export name, read as a stream. Errors: those of readExportXML.
core::Result<xmltree::DocumentInventory> readExportInventory(const std::string& name);

// "%s contains (root: %s):" and one line per element name, highest count first.
std::string xmlInventory(std::string_view name, const xmltree::DocumentInventory& inventory);
// The same for the subtree of root.
std::string xmlInventory(std::string_view name, const xmltree::Node& root);

// Every element matching element (ignoring case, the root included) as attribute rows.
reports::XMLTableData flattenXML(std::string_view name, std::string_view element,
                                 const xmltree::Node& root);

// The text of xmltree::Map of node as indented JSON (two spaces per level, sorted members, <>&
// escaped), stopping once more than limit bytes are written: the result is the full text when
// it is at most limit bytes long, and otherwise a prefix of it longer than limit.
std::string mapJSON(const xmltree::Node& node, size_t limit);

// The inventory of the XML export filename when path is empty, else "<file path> → <path>:"
// and the subtree at path as JSON cut at budget bytes (a negative budget counts as 0). Errors:
// those of readExportXML and of xmltree::Path. The file is read as a stream: no tree is built for
// the inventory, and only the subtree at path is kept for drilling (reading ends with it).
core::Result<std::string> readXMLFile(const std::string& filename, const std::string& path,
                                      int64_t budget);

// What an export of one console object left in the folder: the file's name and full path, its
// size in bytes, and its inventory.
struct Exported {
  std::string name;
  std::string path;
  int64_t size = 0;
  xmltree::DocumentInventory inventory;
};

// Asks the plugin (query "export_object" with address and the file name) to export address into
// the folder as filename, or as slug(address) + ".xml" when filename is empty, and reads back the
// file this export wrote. The plugin writes through whatever the name is, so a name that is a
// link or a special file is refused before asking; a file that is still the one that was there
// before the call is refused after, since describing it would describe an older export. Errors:
// "filename must be a file in the exports folder, not a path", "<path> is a symbolic link: ...",
// "<path> exists and is not a plain file: ...", the query's failure, "MA3 reported export failure
// for %q (Export returned false).", "MA3 reported exporting %q to <path>, but that file is
// unchanged since before this call: ...", "Exported %q -> <path>, but it did not parse as XML:
// <parser's message>", and the file system's.
core::Result<Exported> exportObject(readback::Query& query, const std::string& address,
                                    const std::string& filename);

}  // namespace tessaly::exports
