// The plugin's answer: readback::decodeResponse over arbitrary response.json bytes, then the
// text forms of its data (formatData, compactJSON).
//
// Invariants: an answer encoded again decodes to the same answer; compactJSON is JSON that
// reads back to the same text; formatData is compactJSON unless the data is a record set.
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "fuzz_support.h"
#include "readback/bridge.h"
#include "server/format.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<readback::Response> r = readback::decodeResponse(text);
  if (!r) return 0;

  const std::string compact = server::compactJSON(r->Data);
  core::Result<nlohmann::json> back = core::ReadJSON(compact);
  fuzz::Check(back.has_value(), "compactJSON is JSON");
  fuzz::Check(server::compactJSON(*back) == compact, "compactJSON reads back to the same text");

  const std::string formatted = server::formatData(r->Data);
  if (!server::formatRecordSet(r->Data).second) {
    fuzz::Check(formatted == compact, "data that is no record set is shown as compact JSON");
  }

  nlohmann::json again = {{"id", r->ID}, {"ok", r->OK}, {"data", *back}};
  if (!r->Error.empty()) again["error"] = r->Error;
  std::optional<readback::Response> r2 = readback::decodeResponse(server::compactJSON(again));
  fuzz::Check(r2.has_value(), "an answer encoded again decodes");
  fuzz::Check(r2->ID == r->ID && r2->Error == r->Error, "id and error survive encoding");
  fuzz::Check(r2->OK == r->OK, "ok survives encoding");
  fuzz::Check(server::compactJSON(r2->Data) == compact, "data survives encoding");
  return 0;
}
