// Generated large shows, for benchmarks and load tests.
#include <cstdio>

#include "show_load.h"

namespace tessaly::ma3sim {

namespace {

// Builds a show of any requested size as a JSON document and passes it to LoadShow, which turns it
// into a Show. The content follows from the three counts alone, with nothing random, so equal
// counts give equal documents. A fixed table of fixture types drives the patch and the groups;
// cues, executors and macros refer to each other by number, so their numbering formulas have to
// change together.
struct TypeSpec {
  const char* name;
  const char* mode;
  int channels;
  std::vector<const char*> attrs;
};

// Order matters: a type's position plus one is its number in the document, and fixtures and groups
// derive theirs from the same position.
const TypeSpec kTypes[] = {
    {"Generic Dimmer", "Mode 0", 1, {"Dimmer"}},
    {"LED Par RGB", "4ch", 4, {"Dimmer", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B"}},
    {"Moving Spot",
     "Standard 16bit",
     16,
     {"Dimmer", "Pan", "Tilt", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B", "Gobo1", "Focus1", "Zoom",
      "Shutter1"}},
    {"Moving Wash",
     "Extended",
     14,
     {"Dimmer", "Pan", "Tilt", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B", "Zoom"}},
};

std::string Patch(int universe, int address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%03d", universe, address);
  return buf;
}

}  // namespace

nlohmann::json GenerateShowJSON(int fixtures, int sequences, int cues) {
  using nlohmann::json;
  json doc = json::object();
  doc["name"] = "Generated " + std::to_string(fixtures) + " fixtures";
  json types = json::array();
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const TypeSpec& t = kTypes[i];
    types.push_back({{"no", i + 1},
                     {"name", t.name},
                     {"mode", t.mode},
                     {"channels", t.channels},
                     {"attributes", t.attrs}});
  }
  doc["fixtureTypes"] = types;

  // Fixtures cycle through the types in blocks of 25; fid = cid = position.
  json list = json::array();
  int universe = 1;
  int address = 1;
  std::vector<std::string> byType(std::size(kTypes));
  for (int i = 1; i <= fixtures; ++i) {
    size_t type = static_cast<size_t>((i - 1) / 25) % std::size(kTypes);
    int footprint = kTypes[type].channels;
    // A fixture never straddles two universes. Fixture 75, a 16-channel spot, would start at 510
    // and end at 525, so it moves to address 1 of the next universe and 510 to 512 stay empty.
    if (address + footprint - 1 > 512) {
      ++universe;
      address = 1;
    }
    list.push_back({{"fid", i},
                    {"cid", i},
                    {"name", std::string(kTypes[type].name) + " " + std::to_string(i)},
                    {"type", type + 1},
                    {"patch", Patch(universe, address)}});
    address += footprint;
    // First fixture of the current block. With 110 fixtures the last block is cut short: 110 - 109
    // % 25 = 101, so the first type's text becomes "1 Thru 25 + 101 Thru 110".
    int blockStart = i - (i - 1) % 25;
    if (i == fixtures || i % 25 == 0) {
      std::string range = std::to_string(blockStart) + " Thru " + std::to_string(i);
      byType[type] += (byType[type].empty() ? "" : " + ") + range;
    }
  }
  doc["stages"] = json::array({{{"no", 1}, {"name", "Stage 1"}, {"fixtures", list}}});

  json groups = json::array();
  if (fixtures > 0) {
    groups.push_back(
        {{"no", 1}, {"name", "All"}, {"fixtures", "1 Thru " + std::to_string(fixtures)}});
  }
  for (size_t t = 0; t < byType.size(); ++t) {
    // A small show may not reach every type. Its group is left out, and the others keep their
    // numbers because these come from the type, not from a running count.
    if (byType[t].empty()) continue;
    groups.push_back(
        {{"no", t + 2}, {"name", std::string(kTypes[t].name) + "s"}, {"fixtures", byType[t]}});
  }
  doc["groups"] = groups;

  static const char* const kTrig[] = {"Go", "Go", "Follow", "Time"};
  json seqs = json::array();
  json execs = json::array();
  for (int s = 1; s <= sequences; ++s) {
    json cueList = json::array();
    for (int c = 1; c <= cues; ++c) {
      json cue = {{"no", c},
                  {"name", "Seq " + std::to_string(s) + " Cue " + std::to_string(c)},
                  {"trigType", kTrig[c % 4]},
                  {"trigTime", c % 4 == 3 ? 5 : 0},
                  {"fade", (c % 5) * 0.5},
                  {"delay", c % 7 == 0 ? 1 : 0}};
      // Stays within the ten macros made below: cue 10 calls Macro 2, cue 90 Macro 10, and cue 100
      // wraps to Macro 1.
      if (c % 10 == 0) cue["command"] = "Go+ Macro " + std::to_string((c / 10) % 10 + 1);
      cueList.push_back(std::move(cue));
    }
    seqs.push_back({{"no", s}, {"name", "Sequence " + std::to_string(s)}, {"cues", cueList}});
    // Stops at 99 sequences, which keeps executor numbers within 201 to 299.
    if (s <= 99) execs.push_back({{"page", 1}, {"no", 200 + s}, {"sequence", s}});
  }
  doc["sequences"] = seqs;
  doc["executors"] = execs;

  json macros = json::array();
  for (int m = 1; m <= 10; ++m) {
    macros.push_back(
        {{"no", m},
         {"name", "Macro " + std::to_string(m)},
         {"lines",
          json::array({{{"command", "Go+ Executor " + std::to_string(200 + m)}, {"wait", 1}},
                       {{"command", "Off Executor " + std::to_string(200 + m)}}})}});
  }
  doc["macros"] = macros;

  static const char* const kPools[] = {"Dimmer", "Position", "Gobo", "Color", "Beam"};
  json pools = json::array();
  for (int p = 1; p <= 5; ++p) {
    json presets = json::array();
    for (int n = 1; n <= 10; ++n) {
      presets.push_back(
          {{"no", n}, {"name", std::string(kPools[p - 1]) + " " + std::to_string(n)}});
    }
    pools.push_back({{"no", p}, {"name", kPools[p - 1]}, {"presets", presets}});
  }
  doc["presetPools"] = pools;
  doc["selectedSequence"] = 1;
  return doc;
}

// A load failure here means the generator and the loader disagree, not that the user gave bad
// input, so it aborts instead of returning an error.
std::unique_ptr<Show> GeneratedShow(int fixtures, int sequences, int cues) {
  auto show = LoadShow(GenerateShowJSON(fixtures, sequences, cues));
  if (!show) {
    std::fprintf(stderr, "ma3sim: generated show is broken: %s\n", show.error().c_str());
    std::abort();
  }
  return std::move(*show);
}

}  // namespace tessaly::ma3sim
