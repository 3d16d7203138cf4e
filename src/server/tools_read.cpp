/*
 * Maps read requests to named console queries and offers them both as tools and as resources. Tool
 * handlers turn named arguments into the positional list a query expects and go through runQuery,
 * while resources go through readJSON, which returns the answer as JSON text or passes the error
 * on. ReadTools and ReadResources only build lists, and the Register functions move these into the
 * server. Handlers hold the Query by reference, so it must live as long as they can be called.
 */
#include <string>
#include <vector>

#include "core/json.h"
#include "server/args.h"
#include "server/query.h"
#include "server/tools.h"

namespace tessaly::server {

using mcp::Description;
using mcp::Items;
using mcp::Minimum;
using mcp::MinItems;
using mcp::Param;
using mcp::ParamKind;
using mcp::Required;
using nlohmann::json;

namespace {

using Args = std::vector<json>;

// A tool without parameters that sends one query without arguments.
mcp::Tool plain(readback::Query& b, std::string name, std::string description, std::string query) {
  // The query name is moved into the handler, which owns it after this call returns; b is only
  // referenced.
  return {
      std::move(name),
      std::move(description),
      {},
      [&b, query = std::move(query)](const mcp::CallContext&) { return runQuery(b, query, {}); }};
}

// The argument unchanged when present and not null, else no argument at all.
Args optional(const json& args, std::string_view name) {
  // A pool of 4 gives one argument, 4, and a missing pool gives an empty list. Leaving the
  // argument out, instead of sending a made-up number, lets the receiver of the query apply its
  // own default.
  const json& v = argValue(args, name);
  return v.is_null() ? Args{} : Args{v};
}

// tool with its title and the hints of a read.
mcp::Tool titled(std::string title, mcp::Tool tool) {
  // The tool is taken by value, so it can be changed and returned without touching the caller's.
  // Hints set earlier are overwritten, which keeps the tools built here uniformly marked as reads.
  tool.title = std::move(title);
  tool.hints = mcp::kReadHints;
  return tool;
}

}  // namespace

// Tools are registered in the order they are added here. A new entry should go through titled, or
// it will lack the title and the read hints.
std::vector<mcp::Tool> ReadTools(readback::Query& b) {
  std::vector<mcp::Tool> out;
  out.push_back(
      titled("Read a macro",
             {"ma3_inspect_macro",
              "Read a macro's lines back from the console: each line's Command and Wait. Use this "
              "to verify a macro after creating/editing it.",
              {Param{ParamKind::kInteger,
                     "macro",
                     {Required(), Description("Macro pool number."), Minimum(1)}}},
              [&b](const mcp::CallContext& c) {
                return runQuery(b, "inspect_macro", {argInt(c.arguments, "macro", 0)});
              }}));
  out.push_back(titled(
      "List sequences",
      plain(b, "ma3_list_sequences", "List all sequences with their number, name, and cue count.",
            "list_sequences")));
  out.push_back(titled(
      "List cues",
      {"ma3_list_cues",
       "Read cues of a sequence: number, name, trigger (TrigType/TrigTime), and command cell. "
       "Lists the whole sequence, or pass cues to read back only those.",
       {Param{ParamKind::kInteger,
              "sequence",
              {Required(), Description("Sequence number."), Minimum(1)}},
        Param{ParamKind::kArray,
              "cues",
              {Description("Cue numbers to read (default: all cues in the sequence)."),
               Items({{"type", "number"}})}}},
       [&b](const mcp::CallContext& c) {
         json seq = argInt(c.arguments, "sequence", 0);
         const json& cues = argValue(c.arguments, "cues");
         // Two queries serve this tool. With cues 1 and 2.5 of sequence 3 it sends inspect_cues
         // with 3, 1, 2.5, the same argument order as the read-back after a cue write. An empty
         // list counts as no list and reads the whole sequence through list_cues.
         if (cues.is_array() && !cues.empty()) {
           Args args{seq};
           for (const json& cue : cues) args.push_back(cue);
           return runQuery(b, "inspect_cues", args);
         }
         return runQuery(b, "list_cues", {seq});
       }}));
  out.push_back(titled(
      "Read the selection",
      plain(b, "ma3_get_selection",
            "Read the current programmer fixture selection (index, name, FID).", "get_selection")));
  out.push_back(titled(
      "Read an object",
      {"ma3_get_object",
       "Generic inspector for any address (e.g. \"Macro 5\", \"Sequence 3 Cue 2\", \"Group "
       "1\"): returns class, name, address, and immediate children. Useful for exploring the "
       "show.",
       {Param{ParamKind::kString,
              "address",
              {Required(), Description("Command-line address, e.g. \"Sequence 3 Cue 2\".")}}},
       [&b](const mcp::CallContext& c) {
         return runQuery(b, "get_object", {argString(c.arguments, "address")});
       }}));
  out.push_back(titled(
      "Read object properties",
      {"ma3_get_props",
       "Read the same named properties from one or more object addresses in a single "
       "round-trip — e.g. addresses [\"Macro 5.1\"], properties [\"Command\",\"Wait\"]. Pass "
       "every address you need at once (all macros, all cues) rather than calling this "
       "repeatedly.",
       {Param{ParamKind::kArray,
              "addresses",
              {Required(), Description("Object addresses to query."), MinItems(1),
               Items({{"type", "string"}})}},
        Param{ParamKind::kArray,
              "properties",
              {Required(), Description("Property names to read from each object."), MinItems(1),
               Items({{"type", "string"}})}}},
       [&b](const mcp::CallContext& c) {
         // Both lists vary in length but the query takes one flat argument list, so the property
         // names are packed into the first argument and the addresses follow. Properties Command
         // and Wait for Macro 5.1 and Macro 5.2 become "Command,Wait", "Macro 5.1", "Macro 5.2".
         std::string joined;
         for (const std::string& p : argStringList(c.arguments, "properties")) {
           if (!joined.empty()) joined.push_back(',');
           joined += p;
         }
         Args args{joined};
         for (const std::string& a : argStringList(c.arguments, "addresses")) args.push_back(a);
         return runQuery(b, "get_props_batch", args);
       }}));
  out.push_back(titled(
      "List presets",
      {"ma3_list_presets",
       "Without a pool: list all preset pools (number + feature name, e.g. 4 = Color). With a "
       "pool number: list that pool's presets (number + name).",
       {Param{ParamKind::kInteger,
              "pool",
              {Description("Preset pool number (e.g. 4 = Color)."), Minimum(1)}}},
       [&b](const mcp::CallContext& c) {
         // The presence of the argument selects what is listed: none asks for the pools, a number
         // for the presets of that pool.
         return runQuery(b, "list_presets", optional(c.arguments, "pool"));
       }}));
  out.push_back(
      titled("Read the patch",
             {"ma3_get_patch",
              "List patched fixtures with FID, CID, name, fixture type, mode, and patch address "
              "(\"universe.address\"). Large shows: use limit to cap the count.",
              {Param{ParamKind::kInteger,
                     "limit",
                     {Description("Max fixtures to return (default 1000)."), Minimum(1)}}},
              [&b](const mcp::CallContext& c) {
                // The default limit named in the schema is not filled in here; without a limit the
                // query goes out with no argument.
                return runQuery(b, "get_patch", optional(c.arguments, "limit"));
              }}));
  out.push_back(
      titled("Read the programmer",
             {"ma3_get_programmer",
              "Read current programmer values (normalized %) for the SELECTED fixtures. Pass "
              "attribute names to read (default: Dimmer, Pan, Tilt, ColorRGB_R/G/B). Only active "
              "attributes appear.",
              {Param{ParamKind::kArray,
                     "attributes",
                     {Description("Attribute names, e.g. [\"Dimmer\",\"Pan\",\"Tilt\"]. Default "
                                  "common set if omitted."),
                      Items({{"type", "string"}})}}},
              [&b](const mcp::CallContext& c) {
                // Without attributes the list stays empty, so the default set is left to the
                // receiver of the query too.
                Args args;
                for (const std::string& a : argStringList(c.arguments, "attributes"))
                  args.push_back(a);
                return runQuery(b, "get_programmer", args);
              }}));
  return out;
}

void RegisterReadTools(mcp::Server& s, readback::Query& query) {
  // The temporary vector lives until the loop ends, so moving its elements out one by one is
  // valid.
  for (mcp::Tool& tool : ReadTools(query)) s.AddTool(std::move(tool));
}

namespace {

// A failed query keeps its error object unchanged, because readCues inspects it to recognise a
// missing sequence.
core::Result<std::string> readJSON(readback::Query& b, const std::string& query, const Args& args) {
  core::Result<json> data = readback::AskData(b, query, args);
  if (!data) return std::unexpected(data.error());
  return core::EncodeJSON(*data, {.indent = 2, .escapeHTML = true});
}

// The piece after the first "sequence" piece of the URI split at "/", or "".
std::string sequenceOf(const std::string& uri) {
  size_t start = 0;
  bool next = false;
  for (;;) {
    size_t slash = uri.find('/', start);
    std::string piece =
        uri.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Tested before the comparison below, so the piece after the first match is returned whatever
    // it holds, even if it is "sequence" again.
    if (next) return piece;
    if (piece == "sequence") next = true;
    // The last piece has been looked at. A URI that ends in "sequence" also stops here, as nothing
    // follows it.
    if (slash == std::string::npos) return {};
    start = slash + 1;
  }
}

// The template's read: a sequence the console does not have is a resource that does not exist.
core::Result<std::string> readCues(readback::Query& b, const std::string& uri) {
  // The sequence goes to the query as the text found in the URI, without conversion to a number,
  // unlike in ma3_list_cues.
  const std::string seq = sequenceOf(uri);
  core::Result<std::string> text = readJSON(b, "list_cues", {seq});
  // Matches the whole message, including the number: for "3" it must read "Sequence 3 not found".
  // This ties the code to the plugin's wording; with any other text the error is returned as an
  // ordinary failure.
  if (!text && readback::PluginMessage(text.error()) == "Sequence " + seq + " not found") {
    return core::Fail(WrapAs(mcp::ResourceNotFound("no sequence " + seq), text.error().Message()));
  }
  return text;
}

// For resources with a fixed address: the handler ignores the URI it is given and sends its stored
// query without arguments.
mcp::Resource resource(readback::Query& b, std::string uri, std::string name,
                       std::string description, std::string query) {
  return {std::move(uri), std::move(name), std::move(description), "application/json",
          [&b, query = std::move(query)](const std::string&) { return readJSON(b, query, {}); }};
}

}  // namespace

std::vector<mcp::Resource> ReadResources(readback::Query& b) {
  return {resource(b, "ma3://selection", "Current selection", "Live programmer fixture selection.",
                   "get_selection"),
          resource(b, "ma3://sequences", "Sequences",
                   "All sequences with number, name, and cue count.", "list_sequences"),
          resource(b, "ma3://presets", "Preset pools", "All preset pools (number + feature name).",
                   "list_presets"),
          resource(b, "ma3://patch", "Patch", "Patched fixtures (FID/name/type/mode/address).",
                   "get_patch")};
}

// The handler leaves the map of template variables unused and takes the sequence from the URI
// through sequenceOf. The piece name "sequence" in the pattern must therefore stay in step with
// that function.
mcp::ResourceTemplate CuesTemplate(readback::Query& b) {
  return {"ma3://sequence/{seq}/cues", "Cues of a sequence",
          "Cues of sequence {seq}: number, name, trigger, command.", "",
          [&b](const std::string& uri, const std::map<std::string, std::string>&) {
            return readCues(b, uri);
          }};
}

// Fixed resources are added before the template. Both keep a reference to query, so it must
// outlive the server's use of them.
void RegisterResources(mcp::Server& s, readback::Query& query) {
  for (mcp::Resource& r : ReadResources(query)) s.AddResource(std::move(r));
  s.AddResourceTemplate(CuesTemplate(query));
}

}  // namespace tessaly::server
