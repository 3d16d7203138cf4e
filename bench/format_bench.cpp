// formatData against compactJSON on the answer of a patch read of 10,000 fixtures.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "benches.h"
#include "server/format.h"

namespace tessaly::bench {
namespace {

// A record set shaped like the plugin's get_patch answer after decoding: every number a double,
// a few missing values, names with characters that JSON escapes (<, &, non-ASCII).
nlohmann::json patchRecordSet(int rows) {
  static const char* const kTypes[] = {"Generic Dimmer", "Robe Robin 600 LEDWash",
                                       "Martin MAC Aura XB", "Ayrton Khamsin-S"};
  static const char* const kModes[] = {"Mode 1", "Extended 16 bit", "Standard <32ch>",
                                       "Basic & Compact"};
  nlohmann::json fixtures = nlohmann::json::array();
  for (int i = 0; i < rows; ++i) {
    nlohmann::json f = nlohmann::json::object();
    f["fid"] = static_cast<double>(101 + i);
    f["cid"] = i % 7 == 0 ? nlohmann::json() : nlohmann::json(static_cast<double>(1 + i));
    f["name"] = std::string(i % 5 == 0 ? "Wäsch " : "Spot ") + std::to_string(i + 1);
    f["type"] = kTypes[i % 4];
    f["mode"] = kModes[(i / 3) % 4];
    f["patch"] = std::to_string(1 + i / 40) + "." + std::to_string(1 + (i % 40) * 12);
    fixtures.push_back(std::move(f));
  }
  const double n = rows;
  return {{"total", n}, {"returned", n}, {"limit", n}, {"fixtures", std::move(fixtures)}};
}

}  // namespace

void FormatBench(const Options& opt, Report& out) {
  constexpr int kRows = 10000;
  const nlohmann::json data = patchRecordSet(kRows);
  if (!server::formatRecordSet(data).second) {
    out.notes.push_back(
        "format: the generated data is not taken as a record set; rows below "
        "time the JSON fallback");
  }
  const int repeats = 21 * opt.scale;
  std::vector<double> table, compact;
  size_t tableBytes = 0, compactBytes = 0;
  for (int i = 0; i < repeats + 2; ++i) {  // two warm-up rounds
    Clock::time_point t0 = Clock::now();
    const std::string a = server::formatData(data);
    Clock::time_point t1 = Clock::now();
    const std::string b = server::compactJSON(data);
    Clock::time_point t2 = Clock::now();
    if (i < 2) continue;
    table.push_back(Millis(t0, t1));
    compact.push_back(Millis(t1, t2));
    tableBytes = a.size();
    compactBytes = b.size();
  }
  const double f = Median(table), c = Median(compact);
  out.rows.push_back({"formatData of a 10,000-row record set vs compactJSON, ms (median of " +
                          std::to_string(repeats) + ")",
                      Fixed(f, 2), Fixed(c, 2), Ratio(f, c, 2), "<= 2x",
                      Met(c > 0 && f / c <= 2.0)});
  out.notes.push_back("format: output " + std::to_string(tableBytes) + " bytes as a table, " +
                      std::to_string(compactBytes) + " bytes as compact JSON");
}

}  // namespace tessaly::bench
