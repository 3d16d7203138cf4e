// formatData against nlohmann's compact dump() (and our compactJSON) on the answer of a patch read
// of 10,000 fixtures.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "benches.h"
#include "server/format.h"

namespace tessaly::bench {
namespace {

// The line a figure is collected by: "BENCH <name> ours=<v> anchor=<v> ratio=<v> target=<op><v>",
// ratio = ours / anchor ("-" when the anchor is not above zero); the target bounds the ratio.
std::string figureLine(const std::string& name, double ours, double anchor, const char* op,
                       double target) {
  return "BENCH " + name + " ours=" + Fixed(ours, 3) + " anchor=" + Fixed(anchor, 3) +
         " ratio=" + (anchor > 0 ? Fixed(ours / anchor, 3) : std::string("-")) + " target=" + op +
         Fixed(target, 2) + "x";
}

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
  if (!server::formatRecordSet(data)) {
    out.notes.push_back(
        "format: the generated data is not taken as a record set; rows below "
        "time the JSON fallback");
  }
  // The anchor is nlohmann's own compact dump() of the same value; compactJSON (our encoder,
  // sorted members and escapes as the system writes them) is timed beside it for the note.
  const int repeats = 21 * opt.scale;
  std::vector<double> table, compact, dump;
  size_t tableBytes = 0, compactBytes = 0, dumpBytes = 0;
  for (int i = 0; i < repeats + 2; ++i) {  // two warm-up rounds; the order turns every round
    double ms[3];
    size_t bytes[3];
    for (int k = 0; k < 3; ++k) {
      const int which = (i + k) % 3;
      Clock::time_point t0 = Clock::now();
      const std::string s = which == 0   ? server::formatData(data)
                            : which == 1 ? server::compactJSON(data)
                                         : data.dump();
      ms[which] = Millis(t0, Clock::now());
      bytes[which] = s.size();
    }
    if (i < 2) continue;
    table.push_back(ms[0]);
    compact.push_back(ms[1]);
    dump.push_back(ms[2]);
    tableBytes = bytes[0];
    compactBytes = bytes[1];
    dumpBytes = bytes[2];
  }
  const double f = Median(table), c = Median(compact), d = Median(dump);
  const auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? std::string("-") : Fixed(v.front(), 2) + "-" + Fixed(v.back(), 2);
  };
  out.rows.push_back({"formatData of a 10,000-row record set vs nlohmann dump(), ms (median of " +
                          std::to_string(repeats) + ")",
                      Fixed(f, 2), Fixed(d, 2), Ratio(f, d, 2), "<= 1x",
                      Met(d > 0 && f / d <= 1.0)});
  out.notes.push_back("format: output " + std::to_string(tableBytes) + " bytes as a table, " +
                      std::to_string(dumpBytes) + " bytes from dump(), " +
                      std::to_string(compactBytes) + " bytes as compactJSON (" + Fixed(c, 2) +
                      " ms, formatData " + Ratio(f, c, 2) + " of it); ranges: formatData " +
                      spread(table) + " ms, dump() " + spread(dump) + " ms");
  out.notes.push_back(figureLine("format_data_10k", f, d, "<=", 1.0));
}

}  // namespace tessaly::bench
