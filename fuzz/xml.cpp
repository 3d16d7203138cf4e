// XML: xmltree's parser, Path and Map, and the exports folder's inventory and drilling
// (readXMLFile) over arbitrary document bytes and paths.
//
// Invariants: feeding the document in two pieces gives the tree of feeding it whole; the inventory
// counts every element once; mapJSON is Map's JSON, and a cut mapJSON is a prefix of the full
// one; readXMLFile succeeds exactly when parsing (and the path) does, and agrees with
// xmlInventory.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "data_provider.h"
#include "exports/exports.h"
#include "fuzz_support.h"
#include "xmltree/xmltree.h"

using namespace tessaly;

namespace {

int64_t countNodes(const xmltree::Node& n) {
  int64_t c = 1;
  for (const xmltree::Node& child : n.Children()) c += countNodes(child);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool env = [] {
    setenv("MA3_SHARED_DIR", (fuzz::TempDir() / "shared").c_str(), 1);
    std::filesystem::create_directories(exports::exportsDir());
    return true;
  }();
  (void)env;
  fuzz::DataProvider in(data, size);
  const size_t limit = in.ConsumeIntegralInRange<size_t>(0, 1 << 12);
  const std::string path = in.ConsumeRandomLengthString(40);
  const std::string doc = in.ConsumeRemainingBytesAsString();
  const size_t split = doc.empty() ? 0 : limit % (doc.size() + 1);

  core::Result<xmltree::Tree> tree = xmltree::Parse(doc);
  xmltree::Parser pieces;
  pieces.Feed(std::string_view(doc).substr(0, split));
  pieces.Feed(std::string_view(doc).substr(split));
  core::Result<xmltree::Tree> tree2 = pieces.Finish();
  fuzz::Check(tree.has_value() == tree2.has_value(), "feeding in pieces parses as feeding whole");
  if (tree) {
    fuzz::Check(xmltree::Map(tree->Root()) == xmltree::Map(tree2->Root()),
                "feeding in pieces gives the same tree");
    int64_t counted = 0;
    for (const xmltree::ElementCount& c : xmltree::Inventory(tree->Root())) counted += c.Count;
    fuzz::Check(counted == countNodes(tree->Root()), "the inventory counts every element once");
  }

  core::Result<const xmltree::Node*> at =
      tree ? xmltree::Path(tree->Root(), path) : core::Result<const xmltree::Node*>(nullptr);
  if (tree && at) {
    const std::string full = exports::mapJSON(**at, SIZE_MAX);
    core::Result<nlohmann::json> parsed = core::ReadJSON(full);
    fuzz::Check(parsed.has_value(), "mapJSON is JSON");
    fuzz::Check(*parsed == xmltree::Map(**at), "mapJSON is Map's JSON");
    const std::string cut = exports::mapJSON(**at, limit);
    fuzz::Check(full.starts_with(cut), "a cut mapJSON is a prefix of the full one");
    fuzz::Check(full.size() <= limit ? cut == full : cut.size() > limit,
                "mapJSON is cut only past the limit");
  }

  {
    std::ofstream f(exports::exportsDir() + "/doc.xml", std::ios::binary | std::ios::trunc);
    f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  }
  core::Result<std::string> inv = exports::readXMLFile("doc.xml", "", static_cast<int64_t>(limit));
  fuzz::Check(inv.has_value() == tree.has_value(),
              "the inventory succeeds exactly when parsing does");
  if (inv) {
    fuzz::Check(*inv == exports::xmlInventory("doc.xml", tree->Root()),
                "the file's inventory is its tree's");
  }
  if (!path.empty()) {
    core::Result<std::string> drilled =
        exports::readXMLFile("doc.xml", path, static_cast<int64_t>(limit));
    fuzz::Check(drilled.has_value() == (tree && at),
                "drilling succeeds exactly when parsing and the path do");
  }
  return 0;
}
