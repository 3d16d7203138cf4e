// The update manifest: DecodeManifest over arbitrary bytes, SelectUpdate and CompareVersions over
// arbitrary version texts.
//
// Invariants: a decoded manifest written back as JSON decodes to the same manifest; a version
// that does not read strictly is an error naming it, never "no update"; an offered update is
// newer than the running version and is the manifest's asset for the key, with a url; the version
// order is reflexive, antisymmetric and transitive.
#include "update/manifest.h"

#include <nlohmann/json.hpp>
#include <string>

#include "data_provider.h"
#include "fuzz_support.h"
#include "update/version.h"

using namespace tessaly;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

bool sameAsset(const update::Asset& a, const update::Asset& b) {
  return a.url == b.url && a.sha256 == b.sha256 && a.signature == b.signature && a.size == b.size;
}

void checkOrder(const std::string& a, const std::string& b, const std::string& c) {
  fuzz::Check(update::CompareVersions(a, a) == 0, "a version equals itself");
  const int ab = sign(update::CompareVersions(a, b));
  const int bc = sign(update::CompareVersions(b, c));
  const int ac = sign(update::CompareVersions(a, c));
  fuzz::Check(ab == -sign(update::CompareVersions(b, a)), "the order is antisymmetric");
  if (ab <= 0 && bc <= 0) fuzz::Check(ac <= 0, "the order is transitive (a <= b <= c)");
  if (ab >= 0 && bc >= 0) fuzz::Check(ac >= 0, "the order is transitive (a >= b >= c)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DataProvider in(data, size);
  const std::string running = in.ConsumeRandomLengthString(32);
  const std::string other = in.ConsumeRandomLengthString(32);
  const std::string key = in.ConsumeRandomLengthString(24);
  const std::string body = in.ConsumeRemainingBytesAsString();

  checkOrder(running, other, key);

  core::Result<update::Manifest> m = update::DecodeManifest(body);
  if (!m) {
    fuzz::Check(m.error().Message().starts_with("decode manifest: "), "decode errors are marked");
    return 0;
  }
  checkOrder(running, m->version, other);

  nlohmann::json j = {{"version", m->version}, {"assets", nlohmann::json::object()}};
  for (const auto& [k, a] : m->assets) {
    j["assets"][k] = {
        {"url", a.url}, {"sha256", a.sha256}, {"signature", a.signature}, {"size", a.size}};
  }
  core::Result<update::Manifest> again =
      update::DecodeManifest(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  fuzz::Check(again.has_value(), "a manifest written back decodes");
  fuzz::Check(again->version == m->version, "the version survives writing back");
  fuzz::Check(again->assets.size() == m->assets.size(), "every asset survives writing back");
  for (const auto& [k, a] : m->assets) {
    auto it = again->assets.find(k);
    fuzz::Check(it != again->assets.end() && sameAsset(it->second, a),
                "assets survive writing back");
  }

  for (const std::string& k : {key, std::string("linux-x86_64")}) {
    core::Result<std::optional<update::Update>> u = update::SelectUpdate(*m, running, k);
    if (m->version.empty()) {
      fuzz::Check(!u.has_value(), "a manifest without version offers nothing");
      continue;
    }
    if (!update::ParseVersionStrict(m->version)) {
      fuzz::Check(!u.has_value() && u.error().Message().starts_with("manifest version \""),
                  "a version that does not read is an error that names it");
      continue;
    }
    fuzz::Check(u.has_value(), "a manifest with a version selects without error");
    if (!*u) continue;
    fuzz::Check((*u)->version == m->version, "the offered version is the manifest's");
    fuzz::Check(update::CompareVersions((*u)->version, running) > 0, "the offer is newer");
    auto it = m->assets.find(k);
    fuzz::Check(
        it != m->assets.end() && sameAsset(it->second, (*u)->asset) && !(*u)->asset.url.empty(),
        "the offer is the key's asset with a url");
  }
  return 0;
}
