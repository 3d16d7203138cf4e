// The plugin's answer: readback::decodeResponse over arbitrary response.json bytes, then the
// text forms of its data (formatData, compactJSON).
//
// Invariants: an answer encoded again decodes to the same answer; compactJSON is JSON that
// reads back to the same text; formatData is compactJSON unless the data is a record set.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "fuzz_support.h"
#include "readback/bridge.h"
#include "server/format.h"

using namespace tessaly;

namespace {

nlohmann::json withoutNegativeZero(nlohmann::json v) {
  if (v.is_number_float() && v.get<double>() == 0) return 0.0;
  if (v.is_structured()) {
    for (auto& item : v) item = withoutNegativeZero(std::move(item));
  }
  return v;
}

std::string asJSONCarries(const std::string& text) {
  return core::ReadJSON(server::compactJSON(text)).value().get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<readback::Response> r = readback::decodeResponse(text);
  if (!r) return 0;

  const std::string compact = server::compactJSON(r->Data);
  core::Result<nlohmann::json> back = core::ReadJSON(compact);
  fuzz::Check(back.has_value(), "compactJSON is JSON");
  // ReadJSON reads -0 as the integer 0, so the round trip is checked with negative zeros made 0.
  const std::string plain = server::compactJSON(withoutNegativeZero(r->Data));
  const std::string recompact = server::compactJSON(*back);
  if (recompact != plain) std::fprintf(stderr, "%s\n%s\n", plain.c_str(), recompact.c_str());
  fuzz::Check(recompact == plain, "compactJSON reads back to the same text");

  const std::string formatted = server::formatData(r->Data);
  if (!server::formatRecordSet(r->Data)) {
    fuzz::Check(formatted == compact, "data that is no record set is shown as compact JSON");
  }

  nlohmann::json again = {{"id", r->ID}, {"ok", r->OK}, {"data", *back}};
  if (!r->Error.empty()) again["error"] = r->Error;
  std::optional<readback::Response> r2 = readback::decodeResponse(server::compactJSON(again));
  fuzz::Check(r2.has_value(), "an answer encoded again decodes");
  // Texts are compared as JSON carries them: a parser's message may quote bytes that are not
  // UTF-8, which JSON carries as U+FFFD.
  fuzz::Check(r2->ID == asJSONCarries(r->ID) && r2->Error == asJSONCarries(r->Error),
              "id and error survive encoding");
  fuzz::Check(r2->OK == r->OK, "ok survives encoding");
  fuzz::Check(server::compactJSON(r2->Data) == plain, "data survives encoding");
  return 0;
}
